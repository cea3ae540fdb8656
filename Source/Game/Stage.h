// Stage: the battle's scenery and bookkeeping. A fixed 20 x 15 map of 32-pixel chips,
// two columns of wall tiles that glow near the robot, drifting clouds and short-lived
// stars behind a purple veil. It creates, updates and counts the three shield orbs.
#pragma once

#include <vector>

#include "Object.h"

struct ForbiddenTile {
  int graph;
  int x, y;            // top left corner
  int robotX, robotY;  // the robot's position as last copied
  int alpha;
};

struct Cloud {
  int graph;
  int x, y;   // top left corner
  int speed;  // 3 ... 9 pixels per frame
};

struct Star {
  int graphs[5];  // its twinkle frames
  int frame;
  int x, y;
  double scale;
  int age;  // frames; a star lives 15
  bool falling;
};

class Stage {
 public:
  static constexpr int kRows = 15;
  static constexpr int kColumns = 20;

  // Builds the stage and appends the three orbs to the orb list.
  explicit Stage(ObjectList &orbs);

  // One frame: background, wall tiles, clouds, stars, veil, chip map, then the orbs;
  // finally tells the boss how many orbs are intact.
  void update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
              ObjectList &attacks, ObjectList &orbs);

  // The opacity of a wall tile whose corner lies d pixels from the robot's centre.
  static int TileAlpha(double d);

  int chipGraphs[8] = {};  // map value v draws chip v - 1
  int chipMap[kRows][kColumns] = {};
  std::vector<ForbiddenTile> tiles;
  std::vector<Cloud> clouds;
  std::vector<Star> stars;

 private:
  // Loaded the first time a cloud or a star is made, then shared by all of them.
  int cloudGraph = -1;
  bool cloudLoaded = false;
  int starGraphs[5] = {};
  bool starsLoaded = false;
};
