/*
 * Builds an instrument sample from a JSON description and writes it as WAV. The description is
 * read and checked in full first; then each frame sums the oscillators, passes the sum through the
 * optional filter, shapes it with the envelope and gain, and clamps it to 16 bits. Oscillator
 * phases, the noise value and the two filter states carry over from frame to frame, so frames must
 * be computed in order.
 */
#include "kit/synth.h"

#include <cmath>
#include <cstdio>

#include "kit/error.h"
#include "kit/json_util.h"

namespace kit {

namespace {

enum class Wave { Sine, Square, Saw, Triangle, Noise };

// Phase is counted in cycles, 0 to 1, not in radians.
struct Oscillator {
  Wave wave = Wave::Sine;
  double frequency = 440, amplitude = 1, duty = 0.5, phase = 0;
  double sweep = 1;  // frequency factor reached at the end
};

}  // namespace

PcmSample Synthesise(const std::string& path) {
  const Json json = ParseJsonFile(path);
  const JsonAt root{path, json, ""};
  root.OnlyKeys({"rate", "bits", "seconds", "oscillators", "filter", "envelope", "gain", "loop"});
  PcmSample out;
  out.rate = root.Has("rate") ? static_cast<uint32_t>(root["rate"].Integer(4000, 96000)) : 22050;
  out.bits = root.Has("bits") ? static_cast<uint32_t>(root["bits"].Integer(8, 16)) : 16;
  // The range check above lets 9 to 15 through; this refuses them.
  if (out.bits != 8 && out.bits != 16) root["bits"].Fail("bits are 8 or 16");
  const double seconds = root.Has("seconds") ? root["seconds"].Number(0.001, 60) : 1.0;
  const double gain = root.Has("gain") ? root["gain"].Number(0, 16) : 1.0;
  if (!root.Has("oscillators")) root.Fail("a description needs \"oscillators\"");
  std::vector<Oscillator> oscs;
  const JsonAt list = root["oscillators"];
  list.Array();
  for (size_t i = 0; i < list.size(); ++i) {
    const JsonAt o = list[i];
    o.OnlyKeys({"wave", "frequency", "amplitude", "duty", "phase", "sweep"});
    Oscillator osc;
    const std::string w = o.Has("wave") ? o["wave"].String() : "sine";
    if (w == "sine") osc.wave = Wave::Sine;
    else if (w == "square") osc.wave = Wave::Square;
    else if (w == "saw") osc.wave = Wave::Saw;
    else if (w == "triangle") osc.wave = Wave::Triangle;
    else if (w == "noise") osc.wave = Wave::Noise;
    else o["wave"].Fail("a wave is sine, square, saw, triangle or noise");
    // The limit is half the sample rate, the highest frequency the samples can represent.
    if (o.Has("frequency")) osc.frequency = o["frequency"].Number(0.01, out.rate / 2.0);
    if (o.Has("amplitude")) osc.amplitude = o["amplitude"].Number(0, 1);
    if (o.Has("duty")) osc.duty = o["duty"].Number(0.01, 0.99);
    if (o.Has("phase")) osc.phase = o["phase"].Number(0, 1);
    if (o.Has("sweep")) osc.sweep = o["sweep"].Number(0.01, 100);
    oscs.push_back(osc);
  }
  // A state-variable filter: low, high or band pass.
  std::string filterType = "none";
  double cutoff = 2000, resonance = 0.7, cutoffSweep = 1;
  if (root.Has("filter")) {
    const JsonAt f = root["filter"];
    f.OnlyKeys({"type", "cutoff", "resonance", "sweep"});
    filterType = f.Has("type") ? f["type"].String() : "lowpass";
    if (filterType != "lowpass" && filterType != "highpass" && filterType != "bandpass" && filterType != "none")
      f["type"].Fail("a filter is lowpass, highpass, bandpass or none");
    if (f.Has("cutoff")) cutoff = f["cutoff"].Number(10, out.rate / 2.0);
    if (f.Has("resonance")) resonance = f["resonance"].Number(0.1, 20);
    if (f.Has("sweep")) cutoffSweep = f["sweep"].Number(0.01, 100);
  }
  double attack = 0.005, decay = 0.1, sustain = 0.8, release = 0.2;
  if (root.Has("envelope")) {
    const JsonAt e = root["envelope"];
    e.OnlyKeys({"attack", "decay", "sustain", "release"});
    if (e.Has("attack")) attack = e["attack"].Number(0, 60);
    if (e.Has("decay")) decay = e["decay"].Number(0, 60);
    if (e.Has("sustain")) sustain = e["sustain"].Number(0, 1);
    if (e.Has("release")) release = e["release"].Number(0, 60);
  }
  // Half a second at 22050 Hz gives 11025 frames.
  const size_t frames = static_cast<size_t>(std::lround(seconds * out.rate));
  out.frames.resize(frames);
  uint32_t noise = 0x12345678;  // a fixed seed: the same description gives the same sample
  std::vector<double> phase(oscs.size());
  for (size_t i = 0; i < oscs.size(); ++i) phase[i] = oscs[i].phase;
  // The filter's two integrator states (trapezoidal: stable at every cutoff below half the rate).
  double s1 = 0, s2 = 0;
  // The release ends with the sample, not after it. If it is longer than the sample it starts at 0
  // and is cut short.
  const double releaseStart = std::max(0.0, seconds - release);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / out.rate;
    // Runs from 0 on the first frame to exactly 1 on the last, so sweeps reach their full factor.
    // A single frame would divide by zero, hence the test.
    const double along = frames > 1 ? static_cast<double>(n) / (frames - 1) : 0;
    double v = 0;
    for (size_t i = 0; i < oscs.size(); ++i) {
      const Oscillator& o = oscs[i];
      const double p = phase[i];
      double x = 0;
      switch (o.wave) {
        case Wave::Sine: x = std::sin(2 * M_PI * p); break;
        // A pulse of the given duty less its mean, so that no duty adds a constant offset: that
        // would cost headroom in the mix and click wherever a note starts or stops.
        case Wave::Square: x = (p < o.duty ? 1 : -1) - (2 * o.duty - 1); break;
        case Wave::Saw: x = 2 * p - 1; break;
        // Rises from -1 at phase 0 to 1 at 0.5, then falls back to -1.
        case Wave::Triangle: x = p < 0.5 ? 4 * p - 1 : 3 - 4 * p; break;
        case Wave::Noise:
          // Noise oscillators share this one state and draw from it in turn, so adding one changes
          // the values the others get.
          noise = noise * 1664525u + 1013904223u;
          x = static_cast<int32_t>(noise) / 2147483648.0;
          break;
      }
      v += o.amplitude * x;
      // The sweep is geometric: 440 Hz with a sweep of 4 passes about 880 Hz halfway and ends at
      // 1760 Hz. Adding up the phase step by step keeps the wave continuous while the frequency
      // moves.
      phase[i] += o.frequency * std::pow(o.sweep, along) / out.rate;
      // Keeps the phase below 1, which the square, saw and triangle formulas rely on.
      phase[i] -= std::floor(phase[i]);
    }
    if (filterType != "none") {
      // The analogue state-variable filter through the bilinear transform with the cutoff
      // prewarped: the response at the cutoff is exact, and it is stable for every cutoff
      // below half the rate (the cutoff is held just below it, where the tangent stays finite).
      const double fc = std::min(cutoff * std::pow(cutoffSweep, along), 0.49 * out.rate);
      const double g = std::tan(M_PI * fc / out.rate);
      // Damping is the inverse of resonance, whose lower limit of 0.1 keeps this finite.
      const double k = 1 / resonance;
      const double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
      const double v3 = v - s2;
      const double band = a1 * s1 + a2 * v3;
      const double low = s2 + a2 * s1 + a3 * v3;
      // Both states are updated after `band` and `low` are taken, as those need the old values.
      s1 = 2 * band - s1;
      s2 = 2 * low - s2;
      const double high = v - k * band - low;
      v = filterType == "lowpass" ? low : filterType == "highpass" ? high : band;
    }
    double env;
    // An attack or decay of zero never enters its branch, so neither division can be by zero.
    if (t < attack) env = t / attack;
    else if (t < attack + decay) env = 1 - (1 - sustain) * (t - attack) / decay;
    else env = sustain;
    // Scales whatever level the envelope has reached, so a release that overlaps the attack or
    // decay still fades smoothly.
    if (t >= releaseStart && release > 0) env *= std::max(0.0, 1 - (t - releaseStart) / release);
    // Without the clamp, loud mixes or a high gain would overflow the 16-bit value below.
    const double s = std::clamp(v * env * gain, -1.0, 1.0);
    // Frames are held as 16-bit values even when 8 bits are asked for; `bits` travels with the
    // sample to WriteWav.
    out.frames[n] = static_cast<int16_t>(std::lround(s * 32767));
  }
  // The loop spans the whole sample; its end is the frame count, one past the last frame.
  if (root.Has("loop") && root["loop"].Bool()) out.loop = std::make_pair(0u, static_cast<uint32_t>(frames));
  return out;
}

int SynthCommand(const std::vector<std::string>& args) {
  const auto [in, out] = ParseInputOutput("synth", args, "mirvel-kit synth DESC.json -o OUT.wav");
  const PcmSample s = Synthesise(in);
  WriteWav(out, s);
  std::printf("%s: %u frames at %u Hz, %u-bit\n", out.c_str(), s.frameCount(), s.rate, s.bits);
  return 0;
}

}  // namespace kit
