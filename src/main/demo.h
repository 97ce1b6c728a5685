// The show's control: start-up, the two scene lists, the frame loop and the end.
#pragma once

#include <atomic>
#include <cstdint>

#include "main/frame.h"

struct Scene;
struct KeyframeSet;
struct Module;

constexpr int32_t screenWidth = 320;
constexpr int32_t screenHeight = 200;

// A list of scenes played one after another, each with the keyframe set that animates it.
struct SceneSequence {
  int32_t count;
  Scene** scenes;
  KeyframeSet** sets;
  int32_t currentEntry;
  Scene* currentScene;      // null once the list has run out
  KeyframeSet* currentSet;  // null once the list has run out
};


extern int32_t hiddenPart;
extern int32_t soundOn;
extern Module* music;
extern uint8_t* backBuffer;
extern SceneSequence mainSequence;
extern SceneSequence backgroundSequence;
extern Viewport viewport;

// Timer ticks since the timer started; written only by TimerTick, read once per pass of the loop.
extern std::atomic<uint32_t> frameTicks;
extern int32_t animFrame;

uint32_t TimerTick();

// Starts the 70 Hz timer and runs the frame loop; ends in Shutdown.
[[noreturn]] void RunShow();

// The normal end: stops the timer, the music and the card, returns to text mode, prints the end
// text and exits with 0.
[[noreturn]] void Shutdown();
