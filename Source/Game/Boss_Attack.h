// The boss's bullets: the plain bullet (Boss_Attack), the wave bullet (Boss_Attack_Wave)
// and the thunder strike (Boss_Attack_Thunder). A bullet that touches the robot takes a
// hit point and knocks it back; plain and wave bullets leaving the field may leave a ball.
#pragma once

#include "Object.h"

class Boss_Attack : public Object {
 public:
  enum State { kFlying = 2, kDead = 3 };

  Boss_Attack(double atX, double atY, double velocityX, double velocityY);

  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;
  int getType() const override { return kTypeBullet; }

  // The hit test against the robot and its effect; the bullet flies on either way.
  void hitPlayer(ObjectList &objects);
  void emitTrail(ParticleList &particles);
  // Leaves a lying ball at the bullet's position.
  void dropShot(ObjectList &attacks);

  int state = kFlying;
  double targetX = 0.0;  // the robot's position as last seen by the hit test
  double targetY = 0.0;

 protected:
  // True when the bullet has left through a side or fallen below the field.
  bool leftTheField() const { return x < -50 || x > 690 || y > 368; }
  // The common start of a plain or wave bullet's frame: trail, hit test, frame counter,
  // and death outside the field with a ball left when r(dropMax) < dropBelow.
  void flyAndHit(ParticleList &particles, ObjectList &objects, ObjectList &attacks, int dropMax,
                 int dropBelow);
};

class Boss_Attack_Wave : public Boss_Attack {
 public:
  Boss_Attack_Wave(double atX, double atY, double velocityX, double velocityY, double swingSideways,
                   double swingVertical);

  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;

  double swingX = 0.0;  // sideways swing, fades as it is multiplied by cos every frame
  double swingY = 0.0;  // vertical swing
};

class Boss_Attack_Thunder : public Boss_Attack {
 public:
  // A strike whose head starts at (atX, atY) and whose bolt top starts at boltTop.
  Boss_Attack_Thunder(double atX, double atY, double boltTop);

  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs) override;

  void drawBolt(ParticleList &particles);

  int tick = 0;  // frames since creation
  int cautionGraph = -1;
  double top = 0.0;  // the bolt runs from here down to the head (y)

 private:
  // The warning sign, loaded by the first strike and shared by every later one.
  static int s_cautionGraph;
  static bool s_cautionLoaded;
};
