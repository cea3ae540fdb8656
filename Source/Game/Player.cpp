// Player and Player_Attack: the robot's controls and animation, and the balls.
#include "Player.h"

#include <cmath>

#include "Morvane.h"

namespace {

// One aim direction: where the arrow sits relative to the robot, its angle, and the
// velocity a ball is thrown with.
struct Aim {
  int facing;
  double arrowDx, arrowDy;
  double angle;
  // Diagonal throws get 10 on both axes, so they fly faster than straight ones, at about 14 pixels
  // a frame.
  double throwVx, throwVy;
};

const Aim kAims[] = {
    {0, 64, 0, 1.57079632675, 10, 0},
    {1, -64, 0, -1.57079632675, -10, 0},
    {2, 0, -64, 0.0, 0, -10},
    {5, 64, -64, 0.785398163375, 10, -10},
    {6, -64, -64, -0.785398163375, -10, -10},
};

// Facings 3 and 4 have no entry and give null; the caller then draws no arrow and keeps a throw
// velocity of 0.
const Aim *FindAim(int facing) {
  for (const Aim &aim : kAims) {
    if (aim.facing == facing) return &aim;
  }
  return nullptr;
}

// Side is the direction opposite to the dash, so the dust lies behind the robot: three puffs, 32,
// 37 and 42 pixels below its centre.
void AppendDashDust(ParticleList &particles, double x, double y, int side) {
  for (int d = 0; d <= 10; d += 5) {
    Particle dust = MakeDust(20);
    dust.x = x + side * DrawRandomInt(30);
    dust.y = y + 32 + d;
    particles.push_back(dust);
  }
}

}  // namespace

// --- Player ------------------------------------------------------------------------------

Player::Player() {
  // Named with its class because a virtual call in a constructor would not reach an override in a
  // derived class anyway.
  Player::setGraph();
  invincible = 100;
  hitPoints = 3;
  // Below the ground line: the first frame puts the robot on it, with landing dust.
  x = 100;
  y = 400;
  deathFade = 255;
}

// The robot's sheet has three rows of four frames, and changeGraphNum picks the row through
// animBase 0, 4 or 8. The battery pictures are indexed by hitPoints, so that must stay within 0 to
// 3 while the battery is drawn.
void Player::setGraph() {
  LoadDividedGraph("Pictures\\Characters\\Robo.png", 12, 4, 3, 64, 64, frameGraphs, 0);
  LoadDividedGraph("Pictures\\Systems\\Battery.png", 4, 4, 1, 32, 32, batteryGraphs, 0);
  arrowGraph = LoadGraphFile("Pictures\\Systems\\Arrow.png", 0);
}

// The shot is handled first because it decides whether the robot may move: picking up a ball stops
// it in the same frame, and throwing one lets it move again in the same frame.
void Player::update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &,
                    ObjectList &attacks, ObjectList &) {
  if (hitPoints > 0) {
    handleShot(keys, attacks);
    // A robot holding a ball stays exactly where it is.
    if (!holding) {
      move(keys, particles);
      if (groundCount > 0 && keys.space == 1) jumpTimer = 15;
      if (jumpTimer > 0) {
        // Overwrites vy for 15 frames, whether or not Space is still down. Gravity adds 1 from the
        // third frame on, so vy runs -15, -14, -12, -11 and on to 0, a rise of 107 pixels from the
        // ground line.
        vy = -jumpTimer;
        jumpTimer--;
      }
      applyGravity(particles);
      moveByVelocity();
    }
  } else {
    if (deathFade > 0) deathFade--;
    // The burst grows as the fade runs down: k is 0 in the first frame and reaches 76 once
    // deathFade is 0.
    const int k = (int)((255 - deathFade) * 0.3);
    const int green = 50 + DrawRandomInt(50);
    const int blue = 50 + DrawRandomInt(50);
    AppendBurstParticle(particles, 0, 255, green, blue, 0, k, x, y);
  }

  changeGraphNum();
  // Odd counts are drawn faint, even ones opaque, so the robot blinks every other frame. The field
  // is set back to 255 after drawing.
  alpha = (invincible % 2 == 1) ? 50 : 255;
  drawFrame(animBase + animOffset, frameGraphs, 0, 0, 0);
  if (invincible > 0) {
    invincible--;
    // Drawn in the robot's blend state, so it blinks with the robot.
    DrawGraphRotated((int)(x - 30), (int)(y - 60), 1.5, 0, batteryGraphs[hitPoints], 1, 0, 0);
  }
  alpha = 255;
  advanceAnimTimer();
  advanceFrameCount();
}

// Later rules override earlier ones: the throw pose beats running and the airborne frames, and
// death beats them all. It needs the moving flag and ground count of this frame, so it runs after
// the movement.
void Player::changeGraphNum() {
  animPeriod = 10;
  animBase = 0;
  if (dashing) {
    animPeriod = 3;
    animBase = 4;
  }
  if (!moving) {
    animOffset = 0;
  } else if (animTimer == 0) {
    animOffset = animOffset < 3 ? animOffset + 1 : 0;
  }
  if (throwPose > 0) {
    animBase = 4;
    animOffset = 0;
    throwPose--;
  } else if (groundCount == 0) {
    animBase = 8;
    animOffset = vy > 0 ? 1 : 0;
  }
  if (hitPoints <= 0) {
    animBase = 8;
    animOffset = 0;
  }
}

// The dash test stands before the code that opens the tap window, so a first press cannot set off
// its own dash; a second press while the window is open does.
void Player::move(const KeyHoldCounters &keys, ParticleList &particles) {
  // The window only counts down while the robot stands on the ground and is not dashing.
  if (tapWindow > 0 && !dashing && groundCount > 0) {
    if (keys.left == 1) {
      AppendDashDust(particles, x, y, +1);
      dashing = true;
      vx = -5;
    }
    if (keys.right == 1) {
      AppendDashDust(particles, x, y, -1);
      dashing = true;
      vx = 5;
    }
    tapWindow--;
  }

  if (keys.left > 0 && keys.right == 0) {
    facing = 1;
    // Acceleration grows with the time the key is held: from rest vx goes -0.1, -0.3, -0.6, -1.0
    // and reaches the walking limit of -3 in the eighth frame.
    vx -= keys.left * 0.1;
    if (dashing) {
      if (vx < -7) vx = -7;
    } else {
      if (vx < -3) vx = -3;
      if (keys.left == 1) tapWindow = 10;
    }
  } else if (keys.right > 0) {
    // Both keys held: no turning, no acceleration, no friction.
    if (keys.left <= 0) {
      facing = 0;
      vx += keys.right * 0.1;
      if (dashing) {
        if (vx > 7) vx = 7;
      } else {
        if (vx > 3) vx = 3;
        if (keys.right == 1) tapWindow = 10;
      }
    }
  } else {
    dashing = false;
    if (vx > 0) vx -= 0.1;
    if (vx < 0) vx += 0.1;
    // Without this dead zone the two friction steps above would push a small speed back and forth
    // across 0 and the moving flag would never clear.
    if (vx > -0.2 && vx < 0.2) vx = 0;
  }

  // Applied before the robot moves, so it may be drawn up to its speed beyond the limit.
  if (x < 32) x = 32;
  if (x > 600) x = 600;
}

void Player::handleShot(const KeyHoldCounters &keys, ObjectList &attacks) {
  // Borrowed pointers, collected anew on each call; they hold because nothing here adds to or
  // removes from the attack list.
  std::vector<Player_Attack *> balls;
  for (const auto &attack : attacks) {
    if (attack->getType() == kTypeBall) balls.push_back(static_cast<Player_Attack *>(attack.get()));
  }

  if (!holding) {
    // The picking press is used up: a throw needs a later press.
    if (groundCount > 0 && keys.z == 1) {
      for (Player_Attack *ball : balls) {
        if (ball->state != Player_Attack::kLying) continue;
        const int dx = (int)(ball->x - x);
        const int dy = (int)(ball->y - (y + 20));
        // Measured from a point 20 pixels below the robot's centre, with both offsets truncated
        // first. The limit is exclusive: offsets of 12 and 16 make exactly 20 and miss.
        if (std::sqrt((double)(dx * dx + dy * dy)) < 20) {
          vx = 0;
          vy = 0;
          holding = 1;
          ball->state = Player_Attack::kHeld;
          ball->x = x;
          ball->y = y + 16;
          break;
        }
      }
    }
    return;
  }

  // move does not run while a ball is held, so both flags must be cleared here or the running
  // animation would go on.
  moving = false;
  dashing = false;

  // Without Up only a fresh press of Left or Right turns the robot. With Up held, Right wins over
  // Left, and letting go of the side key keeps the diagonal aim.
  if (keys.up == 0) {
    if (keys.right == 1) facing = 0;
    if (keys.left == 1) facing = 1;
  } else if (keys.up == 1 && keys.left <= 0 && keys.right <= 0) {
    facing = 2;
  } else if (keys.right > 0) {
    facing = 5;
  } else if (keys.left > 0) {
    facing = 6;
  }

  double throwVx = 0;
  double throwVy = 0;
  if (const Aim *aim = FindAim(facing)) {
    SetBlendModeState(1, 255);
    DrawGraphRotated((int)(x + aim->arrowDx), (int)(y + aim->arrowDy), 1.0, aim->angle, arrowGraph, 1,
                     0, 0);
    throwVx = aim->throwVx;
    throwVy = aim->throwVy;
  }

  // Hit in the previous frame: the held ball is lost.
  if (invincible == 100) {
    for (Player_Attack *ball : balls) {
      if (ball->state == Player_Attack::kHeld) ball->state = Player_Attack::kDead;
    }
    holding = 0;
  }

  if (keys.z == 1) {
    throwPose = 10;
    holding = 0;
    // Diagonal aims fall back to plain left or right once the ball is thrown. The throw velocity
    // was read from the aim above, so this does not alter it.
    if (facing == 6) facing = 1;
    if (facing == 5) facing = 0;
    for (Player_Attack *ball : balls) {
      if (ball->state == Player_Attack::kHeld) {
        ball->state = Player_Attack::kThrown;
        ball->vx = throwVx;
        ball->vy = throwVy;
      }
    }
  }
}

// --- Player_Attack -------------------------------------------------------------------------

Player_Attack::Player_Attack(double atX, double atY) {
  x = atX;
  y = atY;
}

// The colour is drawn before the state is looked at, so each call uses three random numbers even
// for a dead ball that shows nothing.
void Player_Attack::drawShot(ParticleList &particles) {
  int red, green, blue;
  DrawPastelColour(red, green, blue);
  const int cx = (int)x;

  auto glow = [&]() {
    const unsigned int colour = MakeScreenColorCode(red, green, blue);
    SetBlendModeState(1, 100);
    DrawCircleShape(cx, (int)(y + bob), 15 + DrawRandomInt(10), colour, 1, 1);
    SetBlendModeState(1, 255);
    DrawCircleShape(cx, (int)(y + bob), 10, colour, 1, 1);
  };

  switch (state) {
    case kLying:
      // One full swing in 360 frames, 10 pixels at most: at frame 90 the image is 10 pixels low.
      // Only the drawing moves; y, which the pick-up test uses, stays put.
      bob = std::sin(frameCount * kRadiansPerDegree) * 10;
      if (frameCount < 300) {
        glow();
      } else if (frameCount % 3 == 0) {
        // Blinking before it expires.
        const unsigned int colour = MakeScreenColorCode(red, green, blue);
        SetBlendModeState(1, 100);
        DrawCircleShape(cx, (int)(y + bob), 20, colour, 1, 1);
        SetBlendModeState(1, 155);
        DrawCircleShape(cx, (int)(y + bob), 10, colour, 1, 1);
      }
      break;
    case kHeld:
      bob = 0;
      glow();
      break;
    case kThrown: {
      bob = 0;
      // The trail of shrinking circles is the flying ball's image.
      Particle trail;
      trail.shape = 1;
      trail.framesLeft = 10;
      trail.red = red;
      trail.green = green;
      trail.blue = blue;
      trail.size = 10 + DrawRandomInt(10);
      trail.alpha = 255;
      trail.x = x - 10 + DrawRandomInt(20);
      trail.y = y - 10 + DrawRandomInt(20);
      particles.push_back(trail);
      break;
    }
    default:
      break;
  }
}

// Draws before moving, so the image shows where the ball was at the start of the frame.
void Player_Attack::update(const KeyHoldCounters &, ParticleList &particles, ObjectList &,
                           ObjectList &, ObjectList &) {
  drawShot(particles);
  frameCount = frameCount >= 360 ? 0 : frameCount + 1;
  // The counter runs in every state, but only a lying ball expires by it, when it reaches 360.
  if (state == kLying && frameCount >= 360) state = kDead;
  if (x < -50 || x > 690) state = kDead;
  y += vy;
  x += vx;
}
