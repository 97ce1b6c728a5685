// Instrument samples by synthesis (docs/instrument-bank.md): oscillators and noise through a
// filter and an envelope, written as WAV.
#pragma once

#include <string>
#include <vector>

#include "kit/wav.h"

namespace kit {

PcmSample Synthesise(const std::string& descriptionPath);
int SynthCommand(const std::vector<std::string>& args);

}  // namespace kit
