// Stage: chip map, wall tiles, clouds, stars, veil, and the orbs' bookkeeping.
#include "Stage.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "Boss.h"
#include "Morvane.h"
#include "Orb.h"

namespace {

// Three pillars and a checkered floor; 0 is empty, value v is chip v - 1 (6 is unused).
const int kChipMap[Stage::kRows][Stage::kColumns] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 4, 2, 2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 4, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {4, 2, 2, 2, 2, 3, 0, 0, 0, 5, 7, 0, 0, 0, 4, 2, 2, 2, 2, 3},
    {0, 4, 2, 2, 3, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 4, 2, 2, 3, 0},
    {0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0},
    {0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0},
    {0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0},
    {0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0, 0, 0, 5, 7, 0, 0},
    {1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8},
    {8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1},
    {1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8, 1, 8},
};

}  // namespace

// Copies the fixed chip map, lays out the edge tiles, then appends the orbs to the caller's list.
// The stage keeps no pointer to them, so update must be handed that same list.
Stage::Stage(ObjectList &orbs) {
  std::memcpy(chipMap, kChipMap, sizeof chipMap);
  LoadDividedGraph("Pictures\\Stage\\Mapchip.png", 8, 4, 2, 32, 32, chipGraphs, 0);

  // Two columns of 12 tiles at the left and right edges.
  for (int i = 0; i < 24; i++) {
    ForbiddenTile tile;
    tile.graph = LoadGraphFile("Pictures\\Systems\\Forbidden.png", 0);
    // The right column starts at 640 - 32 = 608. Rows run from 0 to 352, ending where the floor
    // begins at 384; i = 13 gives (608, 32).
    tile.x = i < 12 ? 0 : 608;
    tile.y = 32 * (i % 12);
    // Position and alpha are only starting values: update recomputes all three before it draws a
    // tile.
    tile.robotX = 0;
    tile.robotY = 0;
    tile.alpha = 255;
    tiles.push_back(tile);
  }

  // On top of the three pillars.
  for (int j = 0; j < 3; j++) {
    // Gives x = 96, 320 and 544, the middles of the pillar tops. Each y is 16 pixels above its
    // pillar's top edge: 80 over 96 in the centre, 176 over 192 at the sides.
    const double orbX = 96 + 224 * j;
    const double orbY = j == 1 ? 80 : 176;
    const int orbGraph = LoadGraphFile("Pictures\\Stage\\Orb.png", 0);
    orbs.push_back(std::make_unique<Orb>(orbX, orbY, orbGraph));
  }
}

// Fades linearly with distance: 0 gives 150, 100 gives 50. The early return keeps far tiles from
// getting a negative opacity.
int Stage::TileAlpha(double d) {
  // 150 - d is truncated after the subtraction: 149 gives 1, anything above 149 gives 0.
  if ((int)d >= 150) return 0;
  return (int)(150 - d);
}

// Later drawing covers earlier drawing, so the order of the blocks is the layering. Without a
// robot no tile is drawn and no cloud or star is born, but those already there still move and
// expire.
void Stage::update(const KeyHoldCounters &keys, ParticleList &particles, ObjectList &objects,
                   ObjectList &attacks, ObjectList &orbs) {
  if (const Object *robot = FindObjectOfType(objects, kTypePlayer)) {
    // Clouds and stars are timed by the robot's frame counter.
    if (robot->frameCount % 10 == 0) {
      if (!cloudLoaded) {
        cloudGraph = LoadGraphFile("Pictures\\Stage\\Cloud.png", 0);
        cloudLoaded = true;
      }
      Cloud cloud;
      cloud.graph = cloudGraph;
      cloud.x = 700;
      cloud.y = 6 * DrawRandomInt(60);
      // Speed also sets size and opacity when drawn: 3 gives scale 3.15 and opacity 30, 9 gives
      // 0.45 and 90. It must stay below 10 or the scale reaches zero.
      cloud.speed = 3 + DrawRandomInt(6);
      clouds.push_back(cloud);
    }
    if (robot->frameCount % 5 == 0) {
      if (!starsLoaded) {
        LoadDividedGraph("Pictures\\Stage\\Star.png", 5, 5, 1, 32, 32, starGraphs, 0);
        starsLoaded = true;
      }
      Star star;
      std::memcpy(star.graphs, starGraphs, sizeof star.graphs);
      star.frame = 0;
      star.x = DrawRandomInt(640);
      star.y = DrawRandomInt(480);
      star.scale = DrawRandomInt(10) * 0.1;
      star.age = 0;
      star.falling = (DrawRandomInt(100) + 1) % 20 == 0;
      stars.push_back(star);
    }
    for (ForbiddenTile &tile : tiles) {
      tile.robotX = (int)robot->x;
      tile.robotY = (int)robot->y;
      // For a tile at (0, 0) and the robot at (30, 40) the distance is 50, so the alpha is 100.
      const int dx = tile.x - tile.robotX;
      const int dy = tile.y - tile.robotY;
      tile.alpha = TileAlpha(std::sqrt((double)(dx * dx + dy * dy)));
      SetBlendModeState(1, tile.alpha);
      DrawGraphRotated(tile.x + 16, tile.y + 16, 1.0, 0, tile.graph, 1, 0, 0);
    }
  }

  // Faster clouds are smaller and more opaque.
  for (Cloud &cloud : clouds) {
    cloud.x -= cloud.speed;
    SetBlendModeState(1, cloud.speed * 10);
    DrawGraphRotated(cloud.x + 16, cloud.y + 16, (10 - cloud.speed) * 0.45, 0, cloud.graph, 1, 0, 0);
  }

  for (Star &star : stars) {
    SetBlendModeState(1, 255 - star.age * 10);
    if (star.falling) {
      DrawGraphRotated(star.x + 16 - 8 * star.age, star.y + 16 + 5 * star.age, star.scale, 0,
                       star.graphs[star.frame], 1, 1, 0);
    } else {
      DrawGraphRotated(star.x + 16 - 5 * star.age, star.y + 16, star.scale, 0, star.graphs[star.frame],
                       1, 1, 0);
    }
    // The frame advances at ages 3, 6, 9 and 12, reaching index 4, the last picture. Removal at
    // age 15 keeps the index inside the array, so a longer life needs more pictures.
    if (star.age != 0 && star.age % 3 == 0) star.frame++;
    star.age++;
  }

  // Drawn before the chip map, so the veil tints only the scenery behind it.
  SetBlendModeState(1, 30);
  DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(90, 0, 90), 1);

  SetBlendModeState(1, 255);
  for (int row = 0; row < kRows; row++) {
    for (int column = 0; column < kColumns; column++) {
      const int v = chipMap[row][column];
      if (v > 0) DrawGraphRotated(16 + 32 * column, 16 + 32 * row, 1.0, 0, chipGraphs[v - 1], 1, 0, 0);
    }
  }

  // The orbs get their own list to work on, so the loop uses an index and rereads the size instead
  // of holding iterators.
  for (size_t i = 0; i < orbs.size(); i++) orbs[i]->update(keys, particles, objects, attacks, orbs);

  // Walking backwards lets an erase shift only elements already checked.
  for (size_t i = clouds.size(); i-- > 0;) {
    if (clouds[i].x < -100) clouds.erase(clouds.begin() + (std::ptrdiff_t)i);
  }
  for (size_t i = stars.size(); i-- > 0;) {
    if (stars[i].age >= 15) stars.erase(stars.begin() + (std::ptrdiff_t)i);
  }

  // Counted after the orbs' update, so an orb broken in this frame no longer shields the boss.
  int intact = 0;
  for (const auto &orb : orbs) {
    if (orb->getType() == kTypeOrb && !static_cast<const Orb &>(*orb).broken) intact++;
  }
  for (const auto &object : objects) {
    if (object->getType() == kTypeBoss) static_cast<Boss &>(*object).shieldCount = intact;
  }
}
