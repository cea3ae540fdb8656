// Object: the common base of every moving thing of the battle (robot, boss, orbs, balls,
// bullets), the Particle record with its five shapes, and the key hold counters that every
// update receives. Depends only on the library's public header.
// Conventions of all game classes: positions and speeds are doubles in screen pixels (y
// down) and pixels per frame, timers count frames, "truncated" means converted to int
// toward zero, and every random choice is one DrawRandomInt call per statement, in the
// order the rules list them, so that a fixed seed replays a battle exactly.
#pragma once

#include <memory>
#include <vector>

// Frames each of the seven keys has been held: 0 up, 1 in the frame it went down, then
// counting on. Filled by the frame loop, only read by the objects.
struct KeyHoldCounters {
  int up = 0;
  int down = 0;
  int left = 0;
  int right = 0;
  int z = 0;
  int x = 0;
  int space = 0;
};

// A short-lived effect, held by value; the frame loop draws, moves, ages and removes it.
struct Particle {
  bool alive = true;
  int shape = 0;  // 0 circle, 1 shrinking circle, 2 square, 3 triangle, 4 ring
  int framesLeft = 0;
  int red = 0;
  int green = 0;
  int blue = 0;
  double x = 0.0;
  double y = 0.0;
  double vx = 0.0;
  double vy = 0.0;
  double size = 0.0;  // radius, or half the side of a square
  int alpha = 255;

  void draw();
};

class Object;
using ObjectList = std::vector<std::unique_ptr<Object>>;
using ParticleList = std::vector<Particle>;

// Type ids returned by getType; code that needs a particular object walks a list for it.
enum GameObjectType {
  kTypePlayer = 1,
  kTypeBoss = 2,
  kTypeOrb = 3,
  kTypeBall = 4,
  kTypeBullet = 5,
};

// The ground line the robot's centre stands on.
constexpr double kGroundY = 336.0;
// One degree in radians: the game's own value, a hair below pi / 180.
constexpr double kRadiansPerDegree = 0.017453292519444445;

class Object {
 public:
  Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // Loads the object's Graphs. The default only complains on the screen.
  virtual void setGraph();
  // Chooses the animation frame of this frame. The default only complains on the screen.
  virtual void changeGraphNum();
  virtual ~Object() = default;
  // One frame of the object: act, move, draw. Keys are only read and particles only
  // appended; the attack list may grow while it is being walked.
  virtual void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
                      ObjectList &attacks, ObjectList &orbs) = 0;
  virtual int getType() const = 0;

  // Gravity, landing on the ground line and the landing dust.
  void applyGravity(ParticleList &particles);
  // Draws graphs[frame] at the centre plus the offsets, mirrored when facing left.
  void drawFrame(int frame, const int *graphs, double offsetX, double offsetY, double angle);

  double x = 0.0;
  double y = 0.0;
  double vx = 0.0;
  double vy = 0.0;
  int facing = 0;  // 0 right, 1 left; the robot also aims 2 up, 5 up-right, 6 up-left
  bool gravity = true;
  bool moving = false;
  int groundCount = 0;  // consecutive frames on the ground line, 0 in the air
  int frameCount = 0;   // 0 ... 360, then 0 again
  int animBase = 0;
  int animOffset = 0;
  int animTimer = 0;  // 0 ... animPeriod; the animation steps when it is 0
  int animPeriod = 0;
  double scale = 1.5;
  int alpha = 255;
  int hitPoints = 0;

 protected:
  void advanceAnimTimer();
  void advanceFrameCount();
  // Moves by the velocity; the moving flag tells whether vx is not 0.
  void moveByVelocity();
};

// Finds the first object of a type in a list, or null.
Object *FindObjectOfType(const ObjectList &list, int type);

// The three random channels (150 + r(100) each) of the game's pastel effects, drawn red,
// green, blue in that order.
void DrawPastelColour(int &red, int &green, int &blue);

// Appends the burst particle of a death, the shield break and a breaking orb, whose
// colour the caller has drawn: alpha 60 + r(50), size sizeBase + r(sizeRange), velocity
// (10 - r(20), 10 - r(20)), at (x + 24 - r(48), y + 24 - r(48)), 10 frames.
void AppendBurstParticle(ParticleList &particles, int shape, int red, int green, int blue, int sizeBase,
                         int sizeRange, double x, double y);

// The sand-coloured dust of a landing and a dash (blue 112 + r(50), drawn here), opaque,
// shrinking over 10 frames; the caller places it.
Particle MakeDust(double size);

// The shapes 0, 2, 3 picked by r(2) for charge, trail and tether particles.
int PickSparkShape(int draw);

// Appends the pastel spark of the boss's charge and of its bullets' trails: shape by r(2),
// pastel colour, alpha 100 + r(80), size sizeBase + r(sizeRange), velocity
// (2 - r(4), 2 - r(4)), at (x, y), 5 frames.
void AppendPastelSpark(ParticleList &particles, int sizeBase, int sizeRange, double x, double y);
