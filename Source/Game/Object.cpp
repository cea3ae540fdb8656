// Object and Particle: gravity with landing dust, frame drawing, particle shapes.
#include "Object.h"

#include "GameText.h"
#include "Morvane.h"

// Sets the blend state to the particle's own alpha and leaves it there, so whatever draws next
// must set its own. A shape outside 0 to 4 returns before that. For shape 1 the call also changes
// the particle, so a second draw in one frame would shrink it twice.
void Particle::draw() {
  if (shape < 0 || shape > 4) return;
  SetBlendModeState(1, alpha);
  unsigned int colour = MakeScreenColorCode(red, green, blue);
  switch (shape) {
    case 0:
      DrawCircleShape((int)x, (int)y, (int)size, colour, 1, 1);
      break;
    case 1:
      // A radius that has shrunk below 0 draws nothing; the particle lives on regardless.
      DrawCircleShape((int)x, (int)y, (int)size, colour, 1, 1);
      // Shrinks after drawing, so the first frame shows the full size: dust of size 10 is drawn
      // with radius 10, 7, 4 and 1, then passes to -2.
      size -= 3;
      break;
    case 2:
      DrawRectangle((int)(x - size), (int)(y - size), (int)(x + size), (int)(y + size), colour, 1);
      break;
    case 3:
      DrawTriangleShape((int)x, (int)(y - size), (int)(x - size), (int)(y + size), (int)(x + size),
                        (int)(y + size), colour, 1);
      break;
    case 4:
      DrawCircleShape((int)x, (int)y, (int)size, colour, 0, 2);
      break;
  }
}

void Object::setGraph() {
  DrawFormatTextScaled(0, 0, 1.0, 1.0, MakeScreenColorCode(255, 255, 255), kTextOverrideSetGraph);
}

void Object::changeGraphNum() {
  DrawFormatTextScaled(0, 0, 1.0, 1.0, MakeScreenColorCode(255, 255, 255),
                       kTextOverrideChangeGraphNum);
}

// Works on the position the last move left, so Player::update calls it before moveByVelocity.
// Landing resets y but keeps vy: a leftover vy of 5 carries the robot to 341, and the next call
// finds it below 336, puts it back and counts one more ground frame.
void Object::applyGravity(ParticleList &particles) {
  if (!gravity) return;
  if (groundCount == 0 && vy < 5) vy += 1;
  if (y <= kGroundY) {
    // Exactly on the line counts as in the air, so gravity acts again next frame.
    groundCount = 0;
    return;
  }
  y = kGroundY;
  groundCount++;
  // Only the first two ground frames raise dust: 20 pixels to either side and 47 below the centre,
  // then 40 to either side and 42 below, each puff lifted by up to 10 more.
  if (groundCount != 1 && groundCount != 2) return;
  const int n = groundCount;
  for (int k = 1; k >= -1; k -= 2) {
    Particle dust = MakeDust(10);
    dust.x = x + k * 20 * n;
    dust.y = y + 52 - 5 * n - DrawRandomInt(10);
    particles.push_back(dust);
  }
}

void Object::drawFrame(int frame, const int *graphs, double offsetX, double offsetY, double angle) {
  int mirror = (facing == 1 || facing == 6) ? 1 : 0;
  SetBlendModeState(1, alpha);
  DrawGraphRotated((int)(x + offsetX), (int)(y + offsetY), scale, angle, graphs[frame], 1, mirror, 0);
}

// A cycle takes animPeriod + 1 frames: with a period of 3 the timer runs 0, 1, 2, 3, 0.
void Object::advanceAnimTimer() { animTimer = animTimer < animPeriod ? animTimer + 1 : 0; }

void Object::advanceFrameCount() { frameCount = frameCount < 360 ? frameCount + 1 : 0; }

void Object::moveByVelocity() {
  moving = false;
  x += vx;
  y += vy;
  if (vx != 0) moving = true;
}

// The list keeps ownership; the pointer is good only while the object stays in it.
Object *FindObjectOfType(const ObjectList &list, int type) {
  for (const auto &object : list) {
    if (object->getType() == type) return object.get();
  }
  return nullptr;
}

void DrawPastelColour(int &red, int &green, int &blue) {
  red = 150 + DrawRandomInt(100);
  green = 150 + DrawRandomInt(100);
  blue = 150 + DrawRandomInt(100);
}

void AppendBurstParticle(ParticleList &particles, int shape, int red, int green, int blue, int sizeBase,
                         int sizeRange, double x, double y) {
  Particle burst;
  burst.shape = shape;
  burst.framesLeft = 10;
  burst.red = red;
  burst.green = green;
  burst.blue = blue;
  burst.alpha = 60 + DrawRandomInt(50);
  burst.size = sizeBase + DrawRandomInt(sizeRange);
  burst.vx = 10 - DrawRandomInt(20);
  burst.vy = 10 - DrawRandomInt(20);
  burst.x = x + 24 - DrawRandomInt(48);
  burst.y = y + 24 - DrawRandomInt(48);
  particles.push_back(burst);
}

Particle MakeDust(double size) {
  Particle dust;
  dust.shape = 1;
  dust.framesLeft = 10;
  dust.red = 194;
  dust.green = 207;
  dust.blue = 112 + DrawRandomInt(50);
  dust.size = size;
  dust.alpha = 255;
  return dust;
}

int PickSparkShape(int draw) {
  static const int kShapes[3] = {0, 2, 3};
  return (draw >= 0 && draw <= 2) ? kShapes[draw] : 0;
}

// The shape is drawn first, then colour, alpha, size and velocity; reordering these statements
// would change what a fixed seed replays.
void AppendPastelSpark(ParticleList &particles, int sizeBase, int sizeRange, double x, double y) {
  Particle spark;
  spark.shape = PickSparkShape(DrawRandomInt(2));
  spark.framesLeft = 5;
  DrawPastelColour(spark.red, spark.green, spark.blue);
  spark.alpha = 100 + DrawRandomInt(80);
  spark.size = sizeBase + DrawRandomInt(sizeRange);
  spark.vx = 2 - DrawRandomInt(4);
  spark.vy = 2 - DrawRandomInt(4);
  spark.x = x;
  spark.y = y;
  particles.push_back(spark);
}
