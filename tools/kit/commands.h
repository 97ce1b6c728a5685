// The kit's subcommands beyond pack and list. Each subcommand adds one line to the table in
// commands.cpp.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace kit {

struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(const std::vector<std::string>& args);  // throws kit::Error with a one-line message
};

std::span<const Command> Commands();

}  // namespace kit
