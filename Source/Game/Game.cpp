// Game: the frame loop, its phases and fades, the key counters and the frame pacing.
#include "Game.h"

#include <algorithm>
#include <cstddef>

#include "Boss.h"
#include "Boss_Attack.h"
#include "GameText.h"
#include "Morvane.h"
#include "Player.h"

#if defined(MORVANE_GAME_SCRIPTED)
#include "GameScript.h"
#endif

namespace {

// The seven counted keys in their record order, with their DirectInput codes.
struct CountedKey {
  int code;
  int KeyHoldCounters::*counter;
};

const CountedKey kCountedKeys[7] = {
    {200, &KeyHoldCounters::up},    {208, &KeyHoldCounters::down}, {203, &KeyHoldCounters::left},
    {205, &KeyHoldCounters::right}, {44, &KeyHoldCounters::z},     {45, &KeyHoldCounters::x},
    {57, &KeyHoldCounters::space},
};

constexpr int kKeyEscape = 1;

ObjectList CreateFighters() {
  ObjectList list;
  list.push_back(std::make_unique<Player>());
  list.push_back(std::make_unique<Boss>());
  return list;
}

// Balls and bullets share the attack list; the loop removes the dead of both kinds.
bool IsDeadAttack(const Object &attack) {
  switch (attack.getType()) {
    case kTypeBall:
      return static_cast<const Player_Attack &>(attack).state == Player_Attack::kDead;
    case kTypeBullet:
      return static_cast<const Boss_Attack &>(attack).state == Boss_Attack::kDead;
    default:
      return false;
  }
}

void DrawCover(int fade, int red, int green, int blue) {
  SetBlendModeState(1, 255 - fade);
  DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(red, green, blue), 1);
}

}  // namespace

int ClockElapsed(int from, int to) {
  // Unsigned arithmetic: the difference of two 31-bit values, taken modulo 2^31.
  return (int)(((unsigned int)to - (unsigned int)from) & 0x7FFFFFFFu);
}

int FrameWaitMs(int count, int groupStart, int now) {
  // NOTE: the plain "share + group start - now" turns into a wait of about 24 days when
  // the clock wraps inside a group; measuring the elapsed time modulo the clock's range
  // keeps the wait inside the frames' share.
  const int share = count * 1000 / 60;
  const int wait = share - ClockElapsed(groupStart, now);
  return wait > 0 ? wait : 0;
}

Game::Game() : objects(CreateFighters()), stage(orbs) {}

Player *Game::player() const {
  return static_cast<Player *>(FindObjectOfType(objects, kTypePlayer));
}

Boss *Game::boss() const { return static_cast<Boss *>(FindObjectOfType(objects, kTypeBoss)); }

bool Game::runFrame() {
  if (PumpMessages() != 0) return false;
  if (TestKeyDown(kKeyEscape) != 0) return false;

  if (meter.count == 0) meter.groupStart = QueryNowMilliCount();
  if (meter.count == 60) {
    const int now = QueryNowMilliCount();
    meter.rate = 1000.0f / ((float)ClockElapsed(meter.groupStart, now) / 60.0f);
    meter.groupStart = now;
    meter.count = 0;
  }
  meter.count++;

  readKeys();

  switch (phase) {
    case kPhasePlay:
      playFrame();
      break;
    case kPhaseWon:
      drawEndScreen(255, 255, 255, 0, 0, 0, kTextWon);
      break;
    case kPhaseLost:
      drawEndScreen(0, 0, 0, 255, 255, 255, kTextLost);
      break;
    default:
      break;
  }

  DrawFormatText(0, 0, MakeScreenColorCode(255, 255, 255), kFormatFrameRate, (double)meter.rate);
  return true;
}

int Game::frameWait() const {
  return FrameWaitMs(meter.count, meter.groupStart, QueryNowMilliCount());
}

void Game::readKeys() {
  for (const CountedKey &key : kCountedKeys) {
    int &counter = keys.*key.counter;
    counter = TestKeyDown(key.code) == 1 ? counter + 1 : 0;
  }
}

void Game::playFrame() {
  stage.update(keys, particles, objects, attacks, orbs);

  // Every pass walks by index and re-reads the size: updates append to the lists.
  const Player *fadingPlayer = nullptr;
  const Boss *fadingBoss = nullptr;
  for (size_t i = 0; i < objects.size(); i++) {
    Object &object = *objects[i];
    object.update(keys, particles, objects, attacks, orbs);
    if (object.getType() == kTypePlayer) fadingPlayer = static_cast<const Player *>(&object);
    if (object.getType() == kTypeBoss) fadingBoss = static_cast<const Boss *>(&object);
  }
  if (fadingPlayer != nullptr) playerFade = fadingPlayer->deathFade;
  if (fadingBoss != nullptr) bossFade = fadingBoss->deathFade;

  for (size_t i = 0; i < attacks.size(); i++) {
    attacks[i]->update(keys, particles, objects, attacks, orbs);
  }

  for (size_t i = 0; i < particles.size(); i++) {
    Particle &particle = particles[i];
    if (!particle.alive) continue;
    if (particle.framesLeft <= 0) {
      particle.alive = false;
      continue;
    }
    particle.draw();
    particle.x += particle.vx;
    particle.y += particle.vy;
    particle.framesLeft--;
  }

  for (size_t i = attacks.size(); i-- > 0;) {
    if (IsDeadAttack(*attacks[i])) attacks.erase(attacks.begin() + (std::ptrdiff_t)i);
  }
  particles.erase(std::remove_if(particles.begin(), particles.end(),
                                 [](const Particle &particle) { return !particle.alive; }),
                  particles.end());

  // The lost test comes second, so it wins when both fades end in the same frame.
  if (bossFade == 0) {
    phase = kPhaseWon;
    DrawCover(bossFade, 255, 255, 255);
  } else if (bossFade < 255) {
    DrawCover(bossFade, 255, 255, 255);
  }
  if (playerFade == 0) {
    phase = kPhaseLost;
    DrawCover(playerFade, 0, 0, 0);
  } else if (playerFade < 255) {
    DrawCover(playerFade, 0, 0, 0);
  }
}

void Game::drawEndScreen(int red, int green, int blue, int textRed, int textGreen, int textBlue,
                         const char *text) {
  SetBlendModeState(1, 255);
  DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(red, green, blue), 1);
  DrawFormatTextScaled(260, 200, 3.0, 3.0, MakeScreenColorCode(textRed, textGreen, textBlue), text);
}

int RunGame() {
  if (InitLibrary() == -1) return -1;
  ChangeWindowMode(1);
  SelectDrawScreen(-2);
#if defined(MORVANE_GAME_SCRIPTED)
  GameScript_Begin();
#endif
  auto game = std::make_unique<Game>();

#if defined(MORVANE_GAME_SCRIPTED)
  int frameIndex = 0;
#endif
  while (ClearCurrentDrawScreen(nullptr) == 0) {
#if defined(MORVANE_GAME_SCRIPTED)
    frameIndex++;
    if (!GameScript_BeforeFrame(frameIndex)) break;
#endif
    if (!game->runFrame()) break;
#if defined(MORVANE_GAME_SCRIPTED)
    GameScript_AfterFrame(frameIndex, *game);
#endif
    const int wait = game->frameWait();
    if (wait > 0) GameSleep(wait);
    FlipScreen();
#if defined(MORVANE_GAME_SCRIPTED)
    GameScript_AfterFlip(frameIndex);
#endif
  }

  EndLibrary();
#if defined(MORVANE_GAME_SCRIPTED)
  GameScript_End();
#endif
  game.reset();
  return 0;
}
