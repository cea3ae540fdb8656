// Player: the robot the player walks, dashes and jumps, and Player_Attack: the balls it
// picks up and throws. A bullet's hit on the robot is applied by the bullet (Boss_Attack),
// a ball's effect on orbs and on the boss by Orb and Boss.
#pragma once

#include "Object.h"

class Player : public Object {
 public:
  Player();

  void setGraph() override;
  void changeGraphNum() override;
  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;
  int getType() const override { return kTypePlayer; }

  // Walking, the double-tap dash and the wall limits.
  void move(const KeyHoldCounters &keys, ParticleList &particles);
  // Picking a ball up, aiming, throwing, and losing the ball when hit.
  void handleShot(const KeyHoldCounters &keys, ObjectList &attacks);

  bool dashing = false;
  int tapWindow = 0;   // frames in which a second press of a direction starts a dash
  int jumpTimer = 0;   // frames of upward thrust left
  int throwPose = 0;   // frames of the throwing pose left
  int holding = 0;     // 1 while a ball is held
  int frameGraphs[25] = {};
  int arrowGraph = -1;
  int batteryGraphs[4] = {};  // by hit points 0 ... 3
  int invincible = 0;         // frames of invincibility left
  int deathFade = 255;        // counts down to 0 once the hit points are gone
};

class Player_Attack : public Object {
 public:
  // A ball left by a dying bullet: lying at (atX, atY), no velocity.
  Player_Attack(double atX, double atY);

  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;
  int getType() const override { return kTypeBall; }

  void drawShot(ParticleList &particles);

  enum State { kLying = 0, kHeld = 1, kThrown = 2, kDead = 3 };
  int state = kLying;
  double bob = 0.0;  // vertical drawing offset of a lying ball
};
