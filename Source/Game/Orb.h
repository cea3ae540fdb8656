// Orb: one of the three shield orbs on the pillars. It is tethered to the boss by a line
// of particles and breaks, after a 30-frame burst, when a ball comes within 48 pixels.
// The stage creates and updates the orbs and tells the boss how many are intact.
#pragma once

#include <vector>

#include "Object.h"

struct TetherPoint {
  double x;
  double y;
};

class Orb : public Object {
 public:
  Orb(double atX, double atY, int orbGraph);

  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;
  int getType() const override { return kTypeOrb; }

  void draw(ParticleList &particles);

  // The distance at which a ball breaks an intact orb (inclusive).
  static constexpr double kBreakDistance = 48.0;

  int graph = -1;
  bool broken = false;  // set when the burst has ended; a broken orb does nothing
  int burst = 31;       // 31 intact, 30 ... 1 bursting, 0 broken
  std::vector<TetherPoint> tether;  // filled and emptied within one update
};

// One tether particle at the point (one time in four nothing).
void emitTetherParticle(const TetherPoint &point, ParticleList &particles);
