// Boss bullets: hit test and knock-back, trails, dropped balls, waves and thunder strikes.
#include "Boss_Attack.h"

#include <cmath>
#include <memory>

#include "Morvane.h"
#include "Player.h"

namespace {

// The head of a thunder spark, up to its x: pale yellow, velocity (5 - r(10), -r(10)).
Particle MakeSpark(int shape, int framesLeft, int sizeBase, int sizeRange, double x) {
  Particle spark;
  spark.shape = shape;
  spark.framesLeft = framesLeft;
  spark.red = 150;
  spark.green = 150;
  spark.blue = 100 + DrawRandomInt(85);
  spark.alpha = 100 + DrawRandomInt(100);
  spark.size = sizeBase + DrawRandomInt(sizeRange);
  spark.vx = 5 - DrawRandomInt(10);
  spark.vy = -DrawRandomInt(10);
  spark.x = x + 20 - DrawRandomInt(40);
  return spark;
}

}  // namespace

// --- Boss_Attack ---------------------------------------------------------------------------

Boss_Attack::Boss_Attack(double atX, double atY, double velocityX, double velocityY) {
  x = atX;
  y = atY;
  vx = velocityX;
  vy = velocityY;
}

void Boss_Attack::hitPlayer(ObjectList &objects) {
  Player *player = nullptr;
  for (const auto &object : objects) {
    if (object->getType() != kTypePlayer) continue;
    player = static_cast<Player *>(object.get());
    targetX = player->x;
    targetY = player->y;
  }
  const bool touching = x + 5 > targetX - 24 && targetX + 24 > x - 5 && targetY + 48 > y - 5 &&
                        y + 5 > targetY - 32;
  if (!touching || player == nullptr || player->invincible != 0 || player->hitPoints <= 0) return;
  player->hitPoints--;
  player->invincible = 100;
  // Knocked back to the left only when it faces right; otherwise (left, up, diagonally) right.
  player->vx = player->facing == 0 ? -6 : 6;
  player->vy = -6;
}

void Boss_Attack::emitTrail(ParticleList &particles) { AppendPastelSpark(particles, 10, 5, x, y); }

void Boss_Attack::dropShot(ObjectList &attacks) {
  // Appended while the attack list is being walked; the pass visits it in this frame.
  attacks.push_back(std::make_unique<Player_Attack>(x, y));
}

void Boss_Attack::flyAndHit(ParticleList &particles, ObjectList &objects, ObjectList &attacks,
                            int dropMax, int dropBelow) {
  emitTrail(particles);
  hitPlayer(objects);
  advanceFrameCount();
  if (leftTheField()) {
    state = kDead;
    if (DrawRandomInt(dropMax) < dropBelow) dropShot(attacks);
  }
}

void Boss_Attack::update(const KeyHoldCounters &, ParticleList &particles, ObjectList &objects,
                         ObjectList &attacks, ObjectList &) {
  // 3 chances in 16 to leave a ball.
  flyAndHit(particles, objects, attacks, 15, 3);
  x += vx;
  y += vy;
}

// --- Boss_Attack_Wave ----------------------------------------------------------------------

Boss_Attack_Wave::Boss_Attack_Wave(double atX, double atY, double velocityX, double velocityY,
                                   double swingSideways, double swingVertical)
    : Boss_Attack(atX, atY, velocityX, velocityY), swingX(swingSideways), swingY(swingVertical) {}

void Boss_Attack_Wave::update(const KeyHoldCounters &, ParticleList &particles, ObjectList &objects,
                              ObjectList &attacks, ObjectList &) {
  // 5 chances in 11 to leave a ball.
  flyAndHit(particles, objects, attacks, 10, 5);
  // Multiplied in place every frame, the sideways swing fades out within about 45 frames.
  const double angle = 2 * frameCount * kRadiansPerDegree;
  swingX *= std::cos(angle);
  swingY *= std::sin(angle);
  x += swingX + vx;
  y += swingY + vy;
}

// --- Boss_Attack_Thunder -------------------------------------------------------------------

int Boss_Attack_Thunder::s_cautionGraph = -1;
bool Boss_Attack_Thunder::s_cautionLoaded = false;

Boss_Attack_Thunder::Boss_Attack_Thunder(double atX, double atY, double boltTop)
    : Boss_Attack(atX, atY, 0, 0), top(boltTop) {
  if (!s_cautionLoaded) {
    s_cautionGraph = LoadGraphFile("Pictures\\Systems\\Caution.png", 0);
    s_cautionLoaded = true;
  }
  cautionGraph = s_cautionGraph;
}

void Boss_Attack_Thunder::update(const KeyHoldCounters &, ParticleList &particles,
                                 ObjectList &objects, ObjectList &, ObjectList &) {
  hitPlayer(objects);
  if (y > 500) state = kDead;
  if (tick < 30) {
    // The warning sign blinks.
    if (tick % 2 == 0) {
      SetBlendModeState(1, 255);
      DrawGraphRotated((int)x, 300, 1.5, 0, cautionGraph, 1, 0, 0);
    }
  } else {
    if (y <= kGroundY) {
      y += 30;
    } else {
      top += 30;
      Particle spark = MakeSpark(0, 1, 20, 20, x);
      spark.y = y + 20 - DrawRandomInt(40);
      particles.push_back(spark);
    }
    if (top > y) state = kDead;
  }
  if (tick == 30) {
    SetBlendModeState(1, 50);
    DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(255, 255, 255), 1);
  }
  if (tick % 2 == 0) drawBolt(particles);
  tick++;
}

void Boss_Attack_Thunder::drawBolt(ParticleList &particles) {
  // No blend mode of its own: the bolt takes whatever the draw before it left.
  const int blue = 200 + DrawRandomInt(55);
  const int left = (int)(x - 5 - DrawRandomInt(5));
  const int right = (int)(x + 5 + DrawRandomInt(5));
  DrawRectangle(left, (int)y, right, (int)top, MakeScreenColorCode(50, 80, blue), 1);
  for (int i = 0; i < 3; i++) {
    Particle spark = MakeSpark(1, 20, 10, 10, x);
    const int up = DrawRandomInt(40);
    spark.y = y - 20 + up - DrawRandomInt(20) * i;
    particles.push_back(spark);
  }
}
