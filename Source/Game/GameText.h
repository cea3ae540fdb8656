// GameText: the game's own texts. They are char strings in Shift-JIS (code page 932), the
// char text format the library draws them in, stored as byte escapes so that they do not
// depend on the compiler's execution character set.
#pragma once

// "かち！" (won)
inline constexpr char kTextWon[] = "\x82\xa9\x82\xbf\x81\x49";
// "まけ！" (lost)
inline constexpr char kTextLost[] = "\x82\xdc\x82\xaf\x81\x49";
// "setGraphをオーバーライドしてください！"
inline constexpr char kTextOverrideSetGraph[] =
    "setGraph\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81\x5b\x83\x89\x83\x43\x83\x68"
    "\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x49";
// "changeGraphNumをオーバーライドしてください！"
inline constexpr char kTextOverrideChangeGraphNum[] =
    "changeGraphNum\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81\x5b\x83\x89\x83\x43\x83\x68"
    "\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x49";
// The frame-rate figure.
inline constexpr char kFormatFrameRate[] = "%.1f";
