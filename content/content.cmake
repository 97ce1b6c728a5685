# The show's resources, built from content/ with the kit and appended to the program as its
# resource archive, giving build/mirvel.
set(SHOW_FILES ${CMAKE_SOURCE_DIR}/content/placeholder/readme.txt)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/mirvel
  COMMAND mirvel-kit pack $<TARGET_FILE:mirvel-unpacked> ${SHOW_FILES} -o ${CMAKE_BINARY_DIR}/mirvel
  DEPENDS mirvel-unpacked mirvel-kit ${SHOW_FILES}
  COMMENT "Packing the show into mirvel"
  VERBATIM)
add_custom_target(mirvel ALL DEPENDS ${CMAKE_BINARY_DIR}/mirvel)
