// Orb: tether, breaking by a ball, burst and drawing.
#include "Orb.h"

#include <cmath>
#include <cstdlib>

#include "Morvane.h"
#include "Player.h"

Orb::Orb(double atX, double atY, int orbGraph) : graph(orbGraph) {
  x = atX;
  y = atY;
}

// The hit test comes before the burst step, so the first burst particle appears in the very frame
// the ball arrives. The frame that sets broken still draws the orb; from the next one on, update
// returns at once.
void Orb::update(const KeyHoldCounters &, ParticleList &particles, ObjectList &objects,
                 ObjectList &attacks, ObjectList &) {
  if (broken) return;

  // The counter goes from 360 back to 0, both multiples of 3, so at the wrap the tether is emitted
  // in two frames running.
  if (frameCount % 3 == 0) {
    if (const Object *boss = FindObjectOfType(objects, kTypeBoss)) {
      const double dx = boss->x - x;
      const double dy = boss->y - y;
      // The signed greater of the two sets the density, so a tether that runs up and to
      // the left is much sparser than one that runs to the right.
      const double m = dx > dy ? dx : dy;
      // One point for each 15 pixels of m: 150 gives 10 points. Below 15 n is 0 and the loop that
      // divides by n does not run.
      const int n = (int)(std::fabs(m) / 15);
      for (int i = 0; i < n; i++) tether.push_back({x + i * dx / n, y + i * dy / n});
      for (const TetherPoint &point : tether) emitTetherParticle(point, particles);
      tether.clear();
    }
  }

  if (burst == 31) {
    for (const auto &attack : attacks) {
      if (attack->getType() != kTypeBall) continue;
      const double ddx = attack->x - x;
      const double ddy = attack->y - y;
      if (std::sqrt(ddx * ddx + ddy * ddy) <= kBreakDistance) {
        // The type check above is what permits this cast. The break keeps one orb from using up a
        // second ball.
        static_cast<Player_Attack &>(*attack).state = Player_Attack::kDead;
        burst = 30;
        break;
      }
    }
  }

  if (burst <= 30) {
    int red, green, blue;
    DrawPastelColour(red, green, blue);
    // The size range shrinks with the burst, from 15 at burst 30 to 0 at burst 1.
    AppendBurstParticle(particles, 2, red, green, blue, 5, burst / 2, x, y);
    burst--;
    if (burst == 0) broken = true;
  }

  draw(particles);
  advanceFrameCount();
}

void Orb::draw(ParticleList &particles) {
  SetBlendModeState(1, 255);
  DrawGraphRotated((int)x, (int)y, 1.0, 0, graph, 1, 0, 0);

  Particle glow;
  glow.shape = 0;
  glow.framesLeft = 1;
  glow.red = 190 + DrawRandomInt(50);
  glow.green = 150;
  glow.blue = 130;
  glow.alpha = 100 + DrawRandomInt(50);
  glow.size = DrawRandomInt(30);
  glow.x = x;
  glow.y = y;
  particles.push_back(glow);

  if (frameCount % 3 == 0) {
    Particle spark;
    spark.shape = 0;
    spark.framesLeft = 20;
    spark.red = 255;
    spark.green = 255;
    spark.blue = 255;
    spark.alpha = 80 + DrawRandomInt(50);
    spark.size = DrawRandomInt(5);
    spark.vx = 0;
    spark.vy = 1 + DrawRandomInt(3);
    spark.x = x - 24 + DrawRandomInt(48);
    spark.y = y - 24 + DrawRandomInt(48);
    particles.push_back(spark);
  }
}

// When q is 3 the function leaves before the other random calls, so a skipped point uses up one
// number only.
void emitTetherParticle(const TetherPoint &point, ParticleList &particles) {
  const int q = DrawRandomInt(3);
  if (q == 3) return;
  Particle link;
  link.shape = PickSparkShape(q);
  link.framesLeft = 10;
  DrawPastelColour(link.red, link.green, link.blue);
  link.alpha = DrawRandomInt(50);
  link.size = DrawRandomInt(10);
  link.vx = 2 - DrawRandomInt(4);
  link.vy = 2 - DrawRandomInt(4);
  link.x = point.x;
  link.y = point.y;
  particles.push_back(link);
}
