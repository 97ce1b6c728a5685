/*
 * Turns a JSON scene description into a scene file and a matching keyframe file. BuildScene reads
 * objects, then lights, then the camera, and each of them appends nine channel curves with their
 * rest values to the track lists; hide, intensity, ambient and fade keys go to the envelope lists
 * instead. Those lists run parallel to the keyframe file's tracks and envelopes, so the order of
 * appending is the order in the output. Fitting waits until the whole description is read, and
 * SceneCommand then steps the fitted keyframes against the curves and writes nothing if they
 * differ by more than 1/65536.
 */
#include "kit/scene.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "kit/bytes.h"
#include "kit/error.h"
#include "kit/json_util.h"
#include "scene/keyframe_format.h"
#include "scene/scene_format.h"

namespace kit {

// Each chunk's body is gathered in `data` and then wrapped into `file` with its tag. The object
// and light chunks are written even when their lists are empty; the camera chunk appears only if a
// camera is set.
std::vector<uint8_t> WriteScene(const SceneOut& scene) {
  using namespace scene_format;
  ByteWriter file, data;
  for (const auto& o : scene.objects) {
    // The parent is an index into this same object list, -1 for none, so the objects must be
    // written in the order BuildScene numbered them.
    data.I32(o.parent);
    data.I32(o.hide);
    data.Text(o.name, kNameChars);
  }
  file.Chunk(kTagObjects, data.bytes);
  // The buffer is shared between chunks: without this the objects would be repeated at the head of
  // the light chunk.
  data.bytes.clear();
  for (const auto& l : scene.lights) {
    // SceneOut::Light holds no parent, so both leading words are the same constant for each light.
    data.I32(kNoParent);
    data.I32(kNoParent);
    // Colours are stored blue, green, red.
    data.U8(l.rgb[2]);
    data.U8(l.rgb[1]);
    data.U8(l.rgb[0]);
    data.U8(l.level);
    for (uint32_t i = 0; i < kLightExtraSize; ++i) data.U8(0xFF);
  }
  file.Chunk(kTagLights, data.bytes);
  if (scene.camera) {
    const auto& c = *scene.camera;
    data.bytes.clear();
    data.I32(c.parent);
    data.I32(kNoParent);
    data.I32(c.lens);
    data.U8(c.ambientRgb[2]);
    data.U8(c.ambientRgb[1]);
    data.U8(c.ambientRgb[0]);
    data.U8(c.ambientLevel);
    data.U32(0);
    data.U32(0);
    data.U32(0);
    // Unlike the ambient level, which is a byte, the fade level is a 16.16 number: 65536 is a full
    // fade.
    data.I32(c.fadeLevel);
    data.U32(0);
    data.U8(c.fadeRgb[2]);
    data.U8(c.fadeRgb[1]);
    data.U8(c.fadeRgb[0]);
    data.U8(0);
    file.Chunk(kTagCamera, data.bytes);
  }
  return file.bytes;
}

namespace {

// These values index curves, rest values, signs and names alike. Position, rotation and scale must
// each stay three neighbours in this order, because grouped keys are stored from X, Heading or SX
// onwards.
enum Channel { X, Y, Z, Heading, Pitch, Bank, SX, SY, SZ };
const char* const kChannelNames[kChannels] = {"x", "y", "z", "heading", "pitch", "bank", "sx", "sy", "sz"};
// Scale rests at 1, so an object without scale keys keeps its size.
const std::array<double, kChannels> kRest{0, 0, 0, 0, 0, 0, 1, 1, 1};
// The kit's frame (y up, a camera at rest looking along -z) is the program's turned half a turn
// about x: y and z change sign, and so do heading and bank.
const std::array<double, kChannels> kFrameSign{1, -1, -1, -1, 1, -1, 1, 1, 1};

// Parses key lists into curves. One Reader serves a whole description, because lastFrame gathers
// the latest key over every list read and supplies the frame count when the description gives
// none.
struct Reader {
  const std::string& file;
  int64_t lastFrame = 0;

  // A tick wins if both times are given. Seconds are rounded to the nearest tick: at 70 Hz, 0.5
  // becomes 35 and 0.01 becomes 1.
  int64_t Frame(const JsonAt& key) const {
    if (key.Has("tick")) return key["tick"].Integer(0, 100000000);
    if (key.Has("t")) return std::llround(key["t"].Number(0, 1e6) * kFramesPerSecond);
    key.Fail("a key needs its time: \"t\" in seconds or \"tick\" in 70 Hz ticks");
  }

  // The fallback depends on the caller: Hold for hide keys and still values, Smooth for placements
  // and levels.
  Interp Kind(const JsonAt& key, Interp fallback) const {
    if (!key.Has("interp")) return fallback;
    const std::string s = key["interp"].String();
    if (s == "smooth" || s == "tcb") return Interp::Smooth;
    if (s == "linear") return Interp::Linear;
    if (s == "hold") return Interp::Hold;
    key["interp"].Fail("must be \"smooth\", \"linear\" or \"hold\"");
  }

  // Keys of `components` values each ("v" a number, or a list of that many), scaled by `unit`
  // and the signs; one curve per component.
  std::vector<Curve> Keys(const JsonAt& list, size_t components, double unit, const double* sign, Interp fallback, bool boolean = false) {
    list.Array();
    // One key list per component. Each key read adds one entry to all of them, so the lists stay
    // equal in length and share their frames.
    std::vector<std::vector<Key>> keys(components);
    for (size_t i = 0; i < list.size(); ++i) {
      const JsonAt key = list[i];
      key.OnlyKeys({"t", "tick", "v", "interp", "tension", "continuity", "bias"});
      if (!key.Has("v")) key.Fail("a key needs its value \"v\"");
      const int64_t frame = Frame(key);
      // The test is on rounded ticks, so keys at 0.001 and 0.002 seconds clash: both fall on tick
      // 0. The first component's list can speak for the others since they share frames.
      if (i > 0 && frame <= keys[0].back().frame)
        key.Fail("keys must be in time order, at least one tick apart (this one falls on tick " + std::to_string(frame) + ")");
      lastFrame = std::max(lastFrame, frame);
      // Time, interpolation and shape are common to the components; the value is filled in for
      // each one below.
      Key k{frame, 0, Kind(key, fallback)};
      if (key.Has("tension")) k.tension = key["tension"].Number(-1, 1);
      if (key.Has("continuity")) k.continuity = key["continuity"].Number(-1, 1);
      if (key.Has("bias")) k.bias = key["bias"].Number(-1, 1);
      const JsonAt v = key["v"];
      for (size_t c = 0; c < components; ++c) {
        double value;
        if (boolean) {
          value = v.Bool() ? 1.0 : 0.0;
        } else if (v.value.is_array()) {
          if (v.size() != components) v.Fail("needs " + std::to_string(components) + " values");
          value = v[c].Number();
        } else {
          // A lone number goes to each component before the signs are applied: a position key of 5
          // in the kit's frame gives 5, -5, -5.
          value = v.Number();
        }
        k.value = value * unit * (sign ? sign[c] : 1.0);
        // The limit applies after unit and sign, so a rotation is measured in turns here. Written
        // as a negated comparison, it also refuses a NaN, which would pass a plain `>=` test.
        if (!(std::fabs(k.value) < 32767)) v.Fail("value is outside the fixed-point range");
        keys[c].push_back(k);
      }
    }
    std::vector<Curve> curves;
    for (auto& k : keys) curves.emplace_back(std::move(k));
    return curves;
  }

  // The nine channels of a placement: per-channel keys, grouped keys and still values.
  std::array<Curve, kChannels> Placement(const JsonAt& owner, bool kitFrame) {
    // Keys are placed first and still values afterwards, with an empty curve meaning that a
    // channel has not been taken yet. With kitFrame false no sign is changed.
    std::array<Curve, kChannels> curves;
    const double* sign = kitFrame ? kFrameSign.data() : nullptr;
    // Angles are stored in turns: 90 degrees becomes 0.25. The other channels keep their unit.
    auto unit = [](size_t c) { return c >= Heading && c <= Bank ? 1.0 / 360.0 : 1.0; };
    // Catches a channel reached by two routes, such as "position" together with "x", whichever
    // comes first.
    auto put = [&](size_t first, std::vector<Curve> got, const JsonAt& where) {
      for (size_t i = 0; i < got.size(); ++i) {
        if (!curves[first + i].empty()) where.Fail(std::string("channel ") + kChannelNames[first + i] + " is keyed twice");
        curves[first + i] = std::move(got[i]);
      }
    };
    // Builds a list with a single key at tick 0 and sends it through Keys, so still values get the
    // same checks, units and signs as keyed ones and never move lastFrame.
    auto still = [&](const char* name, size_t first, double u) {
      if (!owner.Has(name)) return;
      const JsonAt v = owner[name];
      Json key = {{"tick", 0}, {"v", v.value}};
      if (first == SX && v.value.is_number()) key["v"] = Json::array({v.value, v.value, v.value});
      const Json list = Json::array({key});
      // A still value fills the channels that have no keys of their own.
      std::vector<Curve> got = Keys(JsonAt{file, list, v.path}, 3, u, sign ? sign + first : nullptr, Interp::Hold);
      // For example, position [1, 2, 3] with keys on "y" gives a constant x of 1 and, in the kit's
      // frame, a constant z of -3; the 2 is dropped in favour of the keys.
      for (size_t i = 0; i < 3; ++i)
        if (curves[first + i].empty()) curves[first + i] = std::move(got[i]);
    };
    if (owner.Has("keys")) {
      const JsonAt keys = owner["keys"];
      keys.Object();
      for (auto it = keys.value.begin(); it != keys.value.end(); ++it) {
        const JsonAt list = keys[it.key()];
        const std::string& name = it.key();
        if (name == "position") {
          put(X, Keys(list, 3, 1.0, sign ? sign + X : nullptr, Interp::Smooth), list);
        } else if (name == "rotation") {
          put(Heading, Keys(list, 3, 1.0 / 360.0, sign ? sign + Heading : nullptr, Interp::Smooth), list);
        } else if (name == "scale") {
          // A single number scales all three axes.
          Json expanded = list.value;
          for (auto& k : expanded)
            if (k.is_object() && k.contains("v") && k["v"].is_number()) k["v"] = Json::array({k["v"], k["v"], k["v"]});
          // No signs are passed because the frame change leaves the scale channels at 1.
          put(SX, Keys(JsonAt{file, expanded, list.path}, 3, 1.0, nullptr, Interp::Smooth), list);
        } else {
          size_t c = 0;
          while (c < kChannels && name != kChannelNames[c]) ++c;
          if (c == kChannels) list.Fail("unknown channel (x, y, z, heading, pitch, bank, sx, sy, sz, position, rotation, scale)");
          // In the kit's frame a heading key of 90 ends up as -0.25: a quarter turn with its sign
          // changed.
          put(c, Keys(list, 1, unit(c), sign ? sign + c : nullptr, Interp::Smooth), list);
        }
      }
    }
    // These must follow the keys. Run earlier, they would fill the channels and `put` would report
    // them as keyed twice.
    still("position", X, 1.0);
    still("rotation", Heading, 1.0 / 360.0);
    still("scale", SX, 1.0);
    return curves;
  }
};

// Returns red, green, blue; WriteScene does the swap to the stored order.
std::array<uint8_t, 3> Colour(const JsonAt& v) {
  v.Array();
  if (v.size() != 3) v.Fail("a colour is [red, green, blue], each 0..255");
  return {static_cast<uint8_t>(v[0].Integer(0, 255)), static_cast<uint8_t>(v[1].Integer(0, 255)),
          static_cast<uint8_t>(v[2].Integer(0, 255))};
}

// Lower case is raised in place, so "torus" is returned as "TORUS".
std::string ObjectName(const JsonAt& v) {
  std::string s = v.String();
  if (s.empty() || s.size() > scene_format::kNameChars) v.Fail("an object file name has 1 to 8 characters");
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      v.Fail("an object file name has only letters, digits, '_' and '-'");
  }
  return s;
}

// Rounds to nearest, so 0.2 gives 51. The level must already lie in 0..1, which the callers' range
// checks ensure; anything larger would not fit the byte.
uint8_t LevelByte(double level) { return static_cast<uint8_t>(std::lround(level * 255)); }

}  // namespace

BuiltScene BuildScene(const std::string& path) {
  const Json json = ParseJsonFile(path);
  const JsonAt root{path, json, ""};
  root.OnlyKeys({"frames", "seconds", "loop", "objects", "lights", "camera"});
  // Shared by all the sections below so that lastFrame covers the whole description.
  Reader reader{path};
  BuiltScene out;
  std::map<std::string, int32_t> objectIndex;
  // Stores the curve and its rest value and adds an envelope that so far carries just its target
  // and index. The fitting loop at the end replaces it, so the three lists must grow together.
  auto addEnvelope = [&](const JsonAt& list, int32_t target, int32_t index, double rest, Interp fallback, bool boolean) {
    Curve c = std::move(reader.Keys(list, 1, 1.0, nullptr, fallback, boolean)[0]);
    out.envelopeCurves.push_back(std::move(c));
    out.envelopeRest.push_back(rest);
    out.keyframes.envelopes.push_back({target, index, 0, {}});
  };

  if (root.Has("objects")) {
    const JsonAt objects = root["objects"];
    objects.Array();
    for (size_t i = 0; i < objects.size(); ++i) {
      const JsonAt o = objects[i];
      o.OnlyKeys({"name", "mesh", "parent", "hidden", "hideKeys", "position", "rotation", "scale", "keys"});
      if (!o.Has("mesh")) o.Fail("an object needs its \"mesh\" (the object file's name)");
      SceneOut::Object obj;
      obj.name = ObjectName(o["mesh"]);
      // Without a "name" the id is the upper-cased mesh name: a child of an unnamed "cube" must
      // give "CUBE" as its parent. Two unnamed objects with one mesh clash.
      const std::string id = o.Has("name") ? o["name"].String() : obj.name;
      if (objectIndex.count(id)) o.Fail("a second object named \"" + id + "\" (give each a \"name\")");
      if (o.Has("parent")) {
        const std::string parent = o["parent"].String();
        auto it = objectIndex.find(parent);
        if (it == objectIndex.end()) o["parent"].Fail("no earlier object is named \"" + parent + "\" (parents come first)");
        obj.parent = it->second;
      }
      const int32_t index = static_cast<int32_t>(out.scene.objects.size());
      // 0x10000 is 1.0 in 16.16.
      if (o.Has("hidden") && o["hidden"].Bool()) obj.hide = 0x10000;
      if (o.Has("hideKeys")) {
        // The rest value comes from "hidden", so it has to be read before the next line overwrites
        // obj.hide.
        addEnvelope(o["hideKeys"], keyframe_format::kTargetHide, index, obj.hide / 65536.0, Interp::Hold, true);
        // The scene file starts with the state the keys give at frame 0, so keys prevail over
        // "hidden". The curve at the back is the one just added.
        obj.hide = static_cast<int32_t>(WideTarget(out.envelopeCurves.back().At(0)) >> 32);
      }
      // Entered after the parent lookup, so an object cannot name itself; a parent's index is
      // therefore always lower than its child's, and no cycle can form.
      objectIndex[id] = index;
      out.scene.objects.push_back(obj);
      out.trackCurves.push_back(reader.Placement(o, true));
      out.trackRest.push_back(kRest);
    }
  }
  if (root.Has("lights")) {
    const JsonAt lights = root["lights"];
    lights.Array();
    for (size_t i = 0; i < lights.size(); ++i) {
      const JsonAt l = lights[i];
      l.OnlyKeys({"name", "colour", "intensity", "intensityKeys", "heading", "pitch", "direction", "keys"});
      SceneOut::Light light;
      if (l.Has("colour")) light.rgb = Colour(l["colour"]);
      double intensity = l.Has("intensity") ? l["intensity"].Number(0, 1) : 1.0;
      light.level = LevelByte(intensity);
      const int32_t index = static_cast<int32_t>(out.scene.lights.size());
      if (l.Has("intensityKeys")) addEnvelope(l["intensityKeys"], keyframe_format::kTargetLightIntensity, index, intensity, Interp::Smooth, false);
      // Lights accept no still position, rotation or scale, so Placement finds nothing but "keys"
      // here. Their angles are left unsigned, unlike those of objects and the camera.
      std::array<Curve, kChannels> curves = reader.Placement(l, false);
      std::array<double, kChannels> rest = kRest;
      // Light angles are the program's own: the light travels along
      // (cos pitch sin heading, -sin pitch, cos pitch cos heading) in the kit's frame.
      if (l.Has("heading")) rest[Heading] = l["heading"].Number() / 360.0;
      if (l.Has("pitch")) rest[Pitch] = l["pitch"].Number() / 360.0;
      if (l.Has("direction")) {
        const JsonAt d = l["direction"];
        d.Array();
        if (d.size() != 3) d.Fail("a direction is [x, y, z]");
        const double x = d[0].Number(), y = d[1].Number(), z = d[2].Number();
        const double len = std::sqrt(x * x + y * y + z * z);
        if (len == 0) d.Fail("a direction cannot be zero");
        // Solves the formula above for the angles, in turns, and replaces any "heading" or "pitch"
        // given. Straight down, [0, -1, 0], gives a pitch of asin(1), 0.25, and a heading of 0;
        // [1, 0, 0] gives a heading of 0.25.
        rest[Pitch] = std::asin(-y / len) / (2 * M_PI);
        rest[Heading] = std::atan2(x, z) / (2 * M_PI);
      }
      out.scene.lights.push_back(light);
      out.trackCurves.push_back(curves);
      out.trackRest.push_back(rest);
    }
  }
  if (root.Has("camera")) {
    const JsonAt c = root["camera"];
    c.OnlyKeys({"parent", "lens", "ambient", "ambientLevel", "ambientKeys", "fade", "fadeLevel", "fadeKeys", "position",
                "rotation", "keys"});
    SceneOut::Camera cam;
    // The objects have all been read by now, so the camera can follow any of them.
    if (c.Has("parent")) {
      const std::string parent = c["parent"].String();
      auto it = objectIndex.find(parent);
      if (it == objectIndex.end()) c["parent"].Fail("no object is named \"" + parent + "\"");
      cam.parent = it->second;
    }
    // Stored as 16.16; the default of 0x33333 is about 3.2.
    if (c.Has("lens")) cam.lens = static_cast<int32_t>(std::lround(c["lens"].Number(0.01, 1000) * 65536));
    if (c.Has("ambient")) cam.ambientRgb = Colour(c["ambient"]);
    // A camera without "ambientLevel" gets 0.2, byte 51, not the zero that SceneOut::Camera starts
    // with.
    const double ambient = c.Has("ambientLevel") ? c["ambientLevel"].Number(0, 1) : 0.2;
    cam.ambientLevel = LevelByte(ambient);
    if (c.Has("fade")) cam.fadeRgb = Colour(c["fade"]);
    const double fade = c.Has("fadeLevel") ? c["fadeLevel"].Number(0, 1) : 0.0;
    cam.fadeLevel = static_cast<int32_t>(std::lround(fade * 65536));
    // There is one camera at most, so its envelopes use index 0.
    if (c.Has("ambientKeys")) addEnvelope(c["ambientKeys"], keyframe_format::kTargetAmbientLevel, 0, ambient, Interp::Smooth, false);
    if (c.Has("fadeKeys")) addEnvelope(c["fadeKeys"], keyframe_format::kTargetFadeLevel, 0, fade, Interp::Smooth, false);
    out.scene.camera = cam;
    // The camera's track comes last, after those of the objects and lights.
    out.trackCurves.push_back(reader.Placement(c, true));
    out.trackRest.push_back(kRest);
  }

  KeyframesOut& kf = out.keyframes;
  if (root.Has("frames")) {
    kf.frameCount = static_cast<uint32_t>(root["frames"].Integer(1, 100000000));
  } else if (root.Has("seconds")) {
    // At least one frame, even when the seconds round to none.
    kf.frameCount = static_cast<uint32_t>(std::max<int64_t>(1, std::llround(root["seconds"].Number(0, 1e6) * kFramesPerSecond)));
  } else {
    // Frames count from 0, so a last key on tick 70 needs 71 frames. A description without keys
    // gets one frame.
    kf.frameCount = static_cast<uint32_t>(reader.lastFrame + 1);
  }
  if (root.Has("loop") && root["loop"].Bool()) kf.flags |= keyframe_format::kFlagLoop;
  for (size_t t = 0; t < out.trackCurves.size(); ++t) kf.tracks.push_back(FitTrack(out.trackCurves[t], out.trackRest[t]));
  for (size_t e = 0; e < out.envelopeCurves.size(); ++e) {
    // Target and index come from the entry that addEnvelope left; the fitted result then takes its
    // place.
    EnvelopeOut fitted = FitEnvelope(out.envelopeCurves[e], out.envelopeRest[e], kf.envelopes[e].target, kf.envelopes[e].index);
    kf.envelopes[e] = std::move(fitted);
  }
  return out;
}

// Steps through the keyframes and compares each track channel and envelope with its curve, or with
// the rest value where the curve has no keys. The curve is scaled by 65536 because stepped values
// are in those units.
double WorstKeyframeError(const BuiltScene& built) {
  double worst = 0;
  auto want = [](const Curve& c, double rest, uint32_t f) {
    return static_cast<double>((c.empty() ? rest : c.Value(f)) * 65536);
  };
  StepWithProgram(built.keyframes, [&](uint32_t f, const SteppedFrame& s) {
    for (size_t t = 0; t < s.tracks.size(); ++t)
      for (size_t c = 0; c < kChannels; ++c)
        worst = std::max(worst, std::fabs(s.tracks[t][c] - want(built.trackCurves[t][c], built.trackRest[t][c], f)));
    for (size_t e = 0; e < s.envelopes.size(); ++e)
      worst = std::max(worst, std::fabs(s.envelopes[e] - want(built.envelopeCurves[e], built.envelopeRest[e], f)));
  });
  return worst;
}

int SceneCommand(const std::vector<std::string>& args) {
  const auto [in, out] = ParseInputOutput("scene", args, "mirvel-kit scene IN.json -o OUT.scn");
  // "intro.scn" gives "intro.anm"; a name without that ending just has ".anm" added, so "intro"
  // gives the same.
  const std::string anm = (out.size() > 4 && out.substr(out.size() - 4) == ".scn" ? out.substr(0, out.size() - 4) : out) + ".anm";
  const BuiltScene built = BuildScene(in);
  const double worst = WorstKeyframeError(built);
  // Checked before either file is written, so a bad fit leaves existing output as it was.
  if (worst > 1.0) Fail(in, "the stepped keyframes miss the curves by " + JsonAt::Trim(worst) + "/65536 (internal fault)");
  WriteFileAtomic(out, WriteScene(built.scene));
  WriteFileAtomic(anm, WriteKeyframes(built.keyframes));
  size_t segments = 0;
  for (const auto& t : built.keyframes.tracks) segments += t.segments.size();
  std::printf("%s: %zu objects, %zu lights, %s; %s: %u frames, %zu tracks (%zu segments), %zu envelopes; worst error %.3f/65536\n",
              out.c_str(), built.scene.objects.size(), built.scene.lights.size(), built.scene.camera ? "a camera" : "no camera",
              anm.c_str(), built.keyframes.frameCount, built.keyframes.tracks.size(), segments,
              built.keyframes.envelopes.size(), worst);
  return 0;
}

}  // namespace kit
