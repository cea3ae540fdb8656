// Boss: floats between five waypoints and runs one of five attack patterns at a time
// (idle, teleport, shot, wave, thunder). While any orb stands, balls bounce off its
// shield; afterwards each ball hit takes one of its three hit points, with a cool-down.
// Its bullets are in Boss_Attack.h.
#pragma once

#include "Object.h"

class Boss : public Object {
 public:
  enum Pattern { kIdle = 0, kTeleport = 1, kShot = 2, kWave = 3, kThunder = 4 };

  // Frames left in the first pattern. The battle starts as if a teleport had just ended,
  // so the boss idles (with the arrival sparkle) for the idle pattern's full 101 frames
  // before its first choice.
  static constexpr int kFirstPatternTimer = 100;

  Boss();

  void setGraph() override;
  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;
  int getType() const override { return kTypeBoss; }

  void runPattern(ParticleList &particles, ObjectList &objects, ObjectList &attacks);
  void chargeEffect(ParticleList &particles);
  void emitChargeParticle(ParticleList &particles, double offsetX, double offsetY);
  void emitAura(ParticleList &particles);
  void emitWarpParticles(ParticleList &particles);
  void checkShotHits(ObjectList &attacks);

  // Frames since the current pattern started: 0 in its first frame, its duration in its last.
  int elapsed() const { return durations[pattern] - patternTimer; }

  int frameGraphs[25] = {};
  int hitCooldown = 200;  // frames in which a ball does no harm; the boss blinks meanwhile
  int shieldCount = 3;    // intact orbs, written every frame by the stage
  int shieldBurst = 50;   // burst particles still to come once the shield is down
  int previousPattern = kTeleport;
  int pattern = kIdle;
  int patternTimer = kFirstPatternTimer;
  int durations[5] = {100, 49, 80, 160, 400};
  int waypointIndex = 4;
  int thunderCooldown = 0;  // while above 0 the thunder cannot be chosen
  int deathFade = 255;
  double waypoints[5][2] = {{100, 100}, {210, 200}, {320, 100}, {430, 200}, {540, 100}};

 private:
  void animateByPattern();
  void startNextPattern();
  // The side the boss faces: +1 (right) when facing is 1, its left-facing picture then
  // being mirrored; -1 (left) otherwise.
  int side() const { return facing == 1 ? 1 : -1; }
};
