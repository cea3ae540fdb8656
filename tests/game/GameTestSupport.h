// Shared helpers of the game's rule tests: a fixture that resets the library stand-in,
// key counters by name, and empty lists for updates that need none.
#pragma once

#include <gtest/gtest.h>

#include "FakeLibrary.h"
#include "Object.h"

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    particles.clear();
    objects.clear();
    attacks.clear();
    orbs.clear();
  }

  // One update of an object with the given keys and the fixture's lists.
  void Step(Object &object, const KeyHoldCounters &keys = KeyHoldCounters()) {
    object.update(keys, particles, objects, attacks, orbs);
  }

  ParticleList particles;
  ObjectList objects;
  ObjectList attacks;
  ObjectList orbs;
};

inline KeyHoldCounters Keys(int up, int left, int right, int z = 0, int space = 0) {
  KeyHoldCounters keys;
  keys.up = up;
  keys.left = left;
  keys.right = right;
  keys.z = z;
  keys.space = space;
  return keys;
}

// DirectInput codes of the keys the game reads.
constexpr int kCodeEscape = 1;
constexpr int kCodeUp = 200;
constexpr int kCodeLeft = 203;
constexpr int kCodeRight = 205;
constexpr int kCodeZ = 44;
constexpr int kCodeSpace = 57;
