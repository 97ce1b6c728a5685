# The show's resources, built from content/ (generators, descriptions and the song) with the kit
# and appended to the program as its resource archive, giving build/mirvel.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE SHOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/content/*.py)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/mirvel
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/content/build.py --kit $<TARGET_FILE:mirvel-kit>
          --program $<TARGET_FILE:mirvel-unpacked> --work ${CMAKE_BINARY_DIR}/content -o ${CMAKE_BINARY_DIR}/mirvel
  DEPENDS mirvel-unpacked mirvel-kit ${SHOW_SOURCES}
  COMMENT "Building the show and packing it into mirvel"
  VERBATIM)
# The target has its own name: one named like its output file would depend on itself in make.
add_custom_target(show ALL DEPENDS ${CMAKE_BINARY_DIR}/mirvel)
