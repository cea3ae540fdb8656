// Boss: the pattern machine, its particle effects and the ball hits.
#include "Boss.h"

#include <cmath>
#include <memory>

#include "Boss_Attack.h"
#include "Morvane.h"
#include "Player.h"

// Runs the boss one frame at a time. While hit points remain, update emits the aura, lets the
// current pattern move the boss or add bullets, picks the animation, turns it towards the player
// and tests the balls. The countdown in patternTimer drives this: elapsed() derives the step
// within a pattern from it, and startNextPattern chooses the next pattern once it has reached 0.
// The facing found late in one frame aims the bullets of the next. Without hit points deathFade
// counts down instead, and the game declares the win when it reaches 0.
Boss::Boss() {
  Boss::setGraph();
  hitPoints = 3;
  x = waypoints[4][0];
  y = waypoints[4][1];
  scale = 2.0;
  gravity = false;
}

void Boss::setGraph() {
  LoadDividedGraph("Pictures\\Characters\\Boss.png", 12, 4, 3, 48, 48, frameGraphs, 0);
}

void Boss::update(const KeyHoldCounters &, ParticleList &particles, ObjectList &objects,
                  ObjectList &attacks, ObjectList &) {
  if (hitPoints > 0) {
    emitAura(particles);
    runPattern(particles, objects, attacks);
    applyGravity(particles);
    moveByVelocity();
    animateByPattern();
    const Object *player = FindObjectOfType(objects, kTypePlayer);
    facing = (player != nullptr && player->x > x) ? 1 : 0;
    checkShotHits(attacks);
  } else {
    // Bullets already fired go on; the boss stays where it is.
    if (deathFade > 0) deathFade--;
    // Grows from 0 in the first dead frame (deathFade 254, 0.3 truncated) to 76 when deathFade is
    // 0.
    const int k = (int)((255 - deathFade) * 0.3);
    int red, green, blue;
    DrawPastelColour(red, green, blue);
    AppendBurstParticle(particles, 0, red, green, blue, 0, k, x, y);
  }

  alpha = (hitCooldown % 2 == 1) ? 50 : 255;
  drawFrame(animBase + animOffset, frameGraphs, 0, 0, 0);
  if (hitCooldown > 0) hitCooldown--;
  alpha = 255;
  advanceAnimTimer();
  advanceFrameCount();

  // The pattern machine runs on after death.
  if (patternTimer > 0) {
    // The timer is tested before it is lowered, so a duration of d lasts d + 1 frames: the shot's
    // 80 runs through elapsed 0 to 80.
    patternTimer--;
  } else {
    startNextPattern();
  }
  if (thunderCooldown > 0) thunderCooldown--;
}

void Boss::animateByPattern() {
  const int e = elapsed();
  auto cycle = [this](int period, int base) {
    animPeriod = period;
    animBase = base;
    if (animTimer == 0) animOffset = animOffset < 2 ? animOffset + 1 : 0;
  };
  auto climb = [this](int period, int base) {
    animPeriod = period;
    animBase = base;
    if (animTimer == 0 && animOffset < 3) animOffset++;
  };
  // After their limits the attack patterns hold offset 3 with the base they had.
  switch (pattern) {
    case kIdle:
    case kTeleport:
      cycle(5, 4);
      break;
    case kShot:
      if (e < 60) climb(20, 0);
      else animOffset = 3;
      break;
    case kWave:
      if (e < 120) climb(40, 0);
      else animOffset = 3;
      break;
    case kThunder:
      if (e < 150) cycle(3, 8);
      else animOffset = 3;
      break;
    default:
      break;
  }
}

// Thunder leads to a teleport and a teleport to idle; the other three draw at random. Thunder
// needs that teleport because it leaves the boss above the screen, away from its waypoints.
// Setting animTimer to 1 keeps the new pattern's first frame on offset 0.
void Boss::startNextPattern() {
  animTimer = 1;
  animOffset = 0;
  if (pattern == kThunder) {
    pattern = kTeleport;
    previousPattern = kThunder;
  } else if (pattern == kTeleport) {
    pattern = kIdle;
    previousPattern = kTeleport;
  } else {
    previousPattern = pattern;
    // Uniform among the other patterns; the thunder counts as a repeat while cooling down.
    int next;
    // DrawRandomInt includes its limit, so this draws 0 to 4. During the cool-down three choices
    // remain, so the loop can still end.
    do {
      next = DrawRandomInt(4);
      if (next == kThunder && thunderCooldown > 0) next = previousPattern;
    } while (next == previousPattern);
    pattern = next;
  }
  patternTimer = durations[pattern];
}

void Boss::runPattern(ParticleList &particles, ObjectList &objects, ObjectList &attacks) {
  const int s = side();
  const int e = elapsed();
  switch (pattern) {
    case kIdle:
      break;

    case kTeleport:
      // With the duration 49 only the last frame (timer 0) is a multiple of 50.
      if (patternTimer % 50 == 0) {
        int next;
        // Redrawing forces a real move. After thunder it also rules out the waypoint held before,
        // as thunder leaves waypointIndex alone.
        do {
          next = DrawRandomInt(4);
        } while (next == waypointIndex);
        waypointIndex = next;
        x = waypoints[waypointIndex][0];
        y = waypoints[waypointIndex][1];
      } else {
        emitWarpParticles(particles);
      }
      break;

    case kShot:
      chargeEffect(particles);
      if (e == 60) {
        static const int kBaseVx[3] = {1, 4, 4};
        static const int kBaseVy[3] = {5, 2, 4};
        // Bullet 0 falls steeply, 1 flies flatter and 2 goes diagonally. With 0 to 2 added, bullet
        // 0 gets a sideways speed of 1 to 3 and a downward speed of 5 to 7.
        for (int i = 0; i < 3; i++) {
          const double bulletVx = s * (kBaseVx[i] + DrawRandomInt(2));
          const double bulletVy = kBaseVy[i] + DrawRandomInt(2);
          attacks.push_back(std::make_unique<Boss_Attack>(x + 35 * s, y, bulletVx, bulletVy));
        }
      }
      break;

    case kWave:
      chargeEffect(particles);
      if (e > 120 && frameCount % 7 == 0) {
        const double bulletVy = 2 + DrawRandomInt(2);
        double swing;
        if (waypointIndex == 2) {
          // From the middle waypoint the wave swings to either side at random.
          swing = 15 - DrawRandomInt(30);
        } else if (waypointIndex == 0 || waypointIndex == 4) {
          // 15 to 35 towards the side faced, a wider reach than the 12 to 20 used at the two inner
          // waypoints.
          swing = s * (35 - DrawRandomInt(20));
        } else {
          swing = s * (20 - DrawRandomInt(8));
        }
        attacks.push_back(std::make_unique<Boss_Attack_Wave>(x + 35 * s, y, 0, bulletVy, swing, 0));
      }
      break;

    case kThunder: {
      const Object *player = FindObjectOfType(objects, kTypePlayer);
      const double targetX = player != nullptr ? player->x : 0;
      if (e == 0) {
        x = 320;
        y = 200;
      } else if (e <= 59) {
        emitWarpParticles(particles);
      } else if (e <= 149) {
        Particle charge;
        charge.shape = 0;
        charge.framesLeft = 1;
        charge.red = 0;
        charge.green = 0;
        charge.blue = 255;
        charge.alpha = 100 + DrawRandomInt(100);
        charge.size = 10 + DrawRandomInt(20);
        charge.vx = 5 - DrawRandomInt(10);
        charge.vy = -DrawRandomInt(5);
        charge.x = x;
        charge.y = y + 20;
        particles.push_back(charge);
      } else if (e <= 289) {
        Particle cloud;
        cloud.shape = 0;
        cloud.framesLeft = 1;
        cloud.red = 0;
        cloud.green = 0;
        cloud.blue = 100;
        cloud.alpha = 80 + DrawRandomInt(50);
        cloud.size = 50 + DrawRandomInt(50);
        cloud.x = x;
        cloud.y = y + 20;
        particles.push_back(cloud);
        // Rises 560 pixels in 140 frames, off the top of the screen.
        y -= 4;
        // The strikes come 30 frames apart, as long as a strike's warning lasts, so the second
        // sign starts as the first bolt begins to fall.
        if (e == 220 || e == 250 || e == 280) {
          // Each strike aims at the robot's x at the moment it is created.
          attacks.push_back(std::make_unique<Boss_Attack_Thunder>(targetX, -30, -60));
        }
      }
      // Set again in every thunder frame, so the 1000 frames count from the end of the pattern,
      // not its start.
      thunderCooldown = 1000;
      break;
    }

    default:
      break;
  }
}

// Two stages that finish before the attack fires: for the shot (w = 20) a circle in front of the
// boss at elapsed 21 to 39, then a flat ellipse higher up at 40 to 59, with the bullets at 60. As
// patternTimer falls by 1, the angle turns 8 degrees a frame.
void Boss::chargeEffect(ParticleList &particles) {
  const int w = pattern == kShot ? 20 : 40;
  const int e = elapsed();
  const double a = -(patternTimer * 8) * kRadiansPerDegree;
  const int s = side();
  if (e > w && e < 2 * w) {
    emitChargeParticle(particles, s * (std::cos(a) * 20 + 35), std::sin(a) * 20);
  } else if (e >= 2 * w && e < 3 * w) {
    emitChargeParticle(particles, s * (std::cos(a) * 20 + 25), std::sin(a) * 5 - 30);
  }
}

void Boss::emitChargeParticle(ParticleList &particles, double offsetX, double offsetY) {
  AppendPastelSpark(particles, 5, 10, x + offsetX, y + offsetY);
}

void Boss::emitAura(ParticleList &particles) {
  if (shieldCount > 0) {
    // One draw sizes both particles, so the ring fits the glow.
    const int d = DrawRandomInt(76);
    Particle glow;
    glow.shape = 0;
    glow.framesLeft = 5;
    DrawPastelColour(glow.red, glow.green, glow.blue);
    glow.alpha = 10 + DrawRandomInt(10);
    glow.size = d;
    glow.x = x;
    glow.y = y;
    particles.push_back(glow);

    Particle ring;
    ring.shape = 4;
    ring.framesLeft = 1;
    DrawPastelColour(ring.red, ring.green, ring.blue);
    ring.alpha = 70 + DrawRandomInt(30);
    ring.size = d;
    ring.x = x;
    ring.y = y;
    particles.push_back(ring);
  } else if (shieldBurst > 0) {
    // 50 frames of bursting once the last orb has broken.
    int red, green, blue;
    DrawPastelColour(red, green, blue);
    AppendBurstParticle(particles, 0, red, green, blue, 0, shieldBurst, x, y);
    shieldBurst--;
  }
  // The arrival sparkle after a teleport, and at the start of the battle.
  if (previousPattern == kTeleport && elapsed() < 30) emitWarpParticles(particles);
}

void Boss::emitWarpParticles(ParticleList &particles) {
  const int a = 1 + DrawRandomInt(1);
  const int b = 1 + DrawRandomInt(1);
  // q picks the diagonal: 0 right and down, 1 right and up, 2 left and down, 3 left and up. It
  // also sizes the dot below.
  const int q = DrawRandomInt(3);
  const double warpVx = (q == 0 || q == 1) ? a : -a;
  const double warpVy = (q == 0 || q == 2) ? b : -b;

  Particle square;
  square.shape = 2;
  square.framesLeft = 30;
  square.red = 70 + DrawRandomInt(100);
  square.green = 70;
  square.blue = 150;
  square.alpha = 80 + DrawRandomInt(50);
  square.size = 5 + DrawRandomInt(10);
  square.vx = warpVx;
  square.vy = warpVy;
  square.x = x;
  square.y = y;
  particles.push_back(square);

  Particle dot;
  dot.shape = 0;
  dot.framesLeft = 1;
  dot.red = 70 + DrawRandomInt(100);
  dot.green = 70;
  dot.blue = 150;
  dot.alpha = 120 + DrawRandomInt(50);
  dot.size = q;
  dot.x = x;
  dot.y = y;
  particles.push_back(dot);
}

// A hit needs the centres less than 34 pixels apart sideways, with the ball less than 58 above or
// 42 below the boss. The first hit sets hitCooldown at once, so a second ball in the same frame
// takes nothing.
void Boss::checkShotHits(ObjectList &attacks) {
  for (const auto &attack : attacks) {
    if (attack->getType() != kTypeBall) continue;
    Object &ball = *attack;
    const double bx = ball.x;
    const double by = ball.y;
    const bool touching = x + 10 > bx - 24 && bx + 24 > x - 10 && by + 48 > y - 10 && y + 10 > by - 32;
    if (!touching) continue;
    // The ball is not used up either way.
    if (shieldCount > 0) {
      // Gives -10 to -5, so the ball is thrown up and to the left whichever side it came from.
      ball.vx = DrawRandomInt(5) - 10;
      ball.vy = -15;
    } else if (hitCooldown == 0) {
      hitPoints--;
      hitCooldown = 200;
    }
  }
}
