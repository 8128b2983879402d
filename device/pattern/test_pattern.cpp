/*
 * Draws the test pictures of the emulated camera: a background kept in background_ and optional
 * per-frame overlays painted onto frame_, a kept copy of it. The setters and Select only change
 * settings and raise backgroundDirty_; Background and Render redraw the background only when that
 * flag is set, and each redraw bumps backgroundGeneration_. Render compares frameGeneration_ with
 * backgroundGeneration_ to decide between a full recopy and putting back just the rows the last
 * overlays covered (overlayRows_). The counter and the marker both paint through FillRect, which
 * clips to the frame.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstdio>

namespace campattern {

constexpr uint8_t L = kBarLevel;
// Every channel is 0 or kBarLevel; entry 7 (black) and entry 0 (white) are reused as the overlay
// colours.
const std::array<Rgb, 8> kColourBars = {{
    {L, L, L},  // white
    {L, L, 0},  // yellow
    {0, L, L},  // cyan
    {0, L, 0},  // green
    {L, 0, L},  // magenta
    {L, 0, 0},  // red
    {0, 0, L},  // blue
    {0, 0, 0},  // black
}};

namespace {

// Digits 0-9 in a 3 x 5 cell font, one row of three bits per entry, top row first.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Gives the value of one hex digit in either case, or -1 for any other character, which Select
// treats as a bad colour.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void TestPattern::SetSize(uint32_t width, uint32_t height) {
  // An unchanged size keeps the background and its generation, so pictures made from it stay
  // valid.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  backgroundDirty_ = true;
}

void TestPattern::SetKind(PatternKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  backgroundDirty_ = true;
}

// The colour is always stored, but only a Solid background needs redrawing; for other kinds it
// takes effect when Solid is selected later.
void TestPattern::SetSolidColour(Rgb colour) {
  solid_ = colour;
  if (kind_ == PatternKind::Solid) backgroundDirty_ = true;
}

std::string TestPattern::LoadImage(const std::string& path) {
  RgbImage picture;
  // Read into a local so that a failed read leaves source_ and kind_ untouched.
  std::string error = ReadPicture(path, &picture);
  if (!error.empty()) return error;
  source_ = std::move(picture);
  // Set directly rather than through SetKind, because SetKind would skip the redraw when an
  // earlier picture was already selected.
  kind_ = PatternKind::Image;
  backgroundDirty_ = true;
  return {};
}

std::string TestPattern::Select(const std::string& text) {
  if (text == "bars") {
    SetKind(PatternKind::ColourBars);
  } else if (text == "gradient") {
    SetKind(PatternKind::Gradient);
  } else if (text == "checker") {
    SetKind(PatternKind::Checkerboard);
  } else if (text.rfind("solid:", 0) == 0 && text.size() == 12) {
    Rgb colour;
    for (int c = 0; c < 3; ++c) {
      int high = HexDigit(text[6 + 2 * c]), low = HexDigit(text[7 + 2 * c]);
      // Returns before any setter runs, so a bad colour leaves the pattern unchanged.
      if (high < 0 || low < 0) return "pattern '" + text + "' needs a colour as RRGGBB in hex";
      colour[c] = static_cast<uint8_t>(high * 16 + low);
    }
    // The colour is set first because SetKind returns early when Solid is already selected, and
    // then only SetSolidColour marks the redraw.
    SetSolidColour(colour);
    SetKind(PatternKind::Solid);
  } else if (text.rfind("image:", 0) == 0) {
    return LoadImage(text.substr(6));
  } else {
    return "unknown pattern '" + text + "'";
  }
  return {};
}

void TestPattern::DrawBackground() {
  background_.width = width_;
  background_.height = height_;
  // Every byte starts at zero, so an Image pattern with no picture stays black.
  background_.pixels.assign(static_cast<size_t>(width_) * height_ * 3, 0);
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t x = 0; x < width_; ++x) {
      uint8_t* pixel = background_.At(x, y);
      Rgb colour{};
      switch (kind_) {
        case PatternKind::ColourBars:
          // With width 640, x = 100 gives 100 * 8 / 640 = 1, yellow: each bar is 80 pixels wide.
          colour = kColourBars[BarIndex(x, width_)];
          break;
        case PatternKind::Gradient: {
          // With width 640, x = 0 gives 0 and x = 639 gives 639 * 140 / 639 = 140. A
          // one-pixel-wide frame gives 0, which avoids dividing by zero.
          uint8_t level = static_cast<uint8_t>(width_ > 1 ? x * kBarLevel / (width_ - 1) : 0);
          colour = {level, level, level};
          break;
        }
        case PatternKind::Checkerboard: {
          // The side is width / 8 (80 at width 640, at least 1) and is used for rows as well, so
          // the number of rows depends on the height. The top-left square is grey.
          uint32_t square = std::max<uint32_t>(1, width_ / 8);
          uint8_t level = ((x / square + y / square) & 1) ? 0 : kBarLevel;
          colour = {level, level, level};
          break;
        }
        case PatternKind::Solid:
          colour = solid_;
          break;
        case PatternKind::Image: {
          if (source_.width == 0 || source_.height == 0) break;  // no picture loaded: black
          // Nearest-neighbour scaling to the frame size.
          const uint8_t* source = source_.At(
              static_cast<uint32_t>(static_cast<uint64_t>(x) * source_.width / width_),
              static_cast<uint32_t>(static_cast<uint64_t>(y) * source_.height / height_));
          colour = {source[0], source[1], source[2]};
          break;
        }
      }
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
    }
  }
  backgroundDirty_ = false;
  // The new generation makes the next Render recopy the whole frame instead of patching bands.
  ++backgroundGeneration_;
}

void TestPattern::FillRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rgb colour) {
  // Both loops stop at the frame edge, so a rectangle reaching past it is cut off.
  for (uint32_t row = y; row < std::min(y + h, height_); ++row) {
    for (uint32_t column = x; column < std::min(x + w, width_); ++column) {
      uint8_t* pixel = frame_.At(column, row);
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
    }
  }
}

// The size of one digit dot: 480 rows give 4 pixels, and fewer than 240 rows give 1.
uint32_t TestPattern::CounterScale() const { return std::max<uint32_t>(1, height_ / 120); }
uint32_t TestPattern::MarkerSize() const {
  // A 640 x 480 frame gives min(640, 480) / 16 = 30 pixels.
  return std::max<uint32_t>(2, std::min(width_, height_) / 16);
}

// The frame number in white digits on a black box at the top left, scaled with the picture.
void TestPattern::DrawCounter(uint32_t frameNumber) {
  char text[16];
  // The digit count is at most 10 for a 32-bit number, which fits the 16-byte buffer.
  int digits = std::snprintf(text, sizeof text, "%u", frameNumber);
  uint32_t scale = CounterScale();
  uint32_t cell = 4 * scale;
  // Each digit takes four dots (three plus a gap) and one dot of margin leads; the box is seven
  // dots high (five rows plus margins). At scale 4, frame 123 gives 3 * 16 + 4 = 52 by 28 pixels.
  FillRect(0, 0, digits * cell + scale, 7 * scale, kColourBars[7]);
  for (int d = 0; d < digits; ++d) {
    for (uint32_t row = 0; row < 5; ++row) {
      for (uint32_t bit = 0; bit < 3; ++bit) {
        // 4 >> bit tests bits 4, 2, 1, so bit 0 is the leftmost dot of the row.
        if (kDigits[text[d] - '0'][row] & (4 >> bit)) {
          FillRect(scale + d * cell + bit * scale, scale + row * scale, scale, scale,
                   kColourBars[0]);
        }
      }
    }
  }
}

// A square that moves right by one step per frame along the middle of the picture: black with a
// white centre, so that it shows on every bar.
void TestPattern::DrawMarker(uint32_t frameNumber) {
  uint32_t size = MarkerSize();
  // A marker that does not fit is not drawn; Render leaves its row band empty in the same case.
  if (size > width_ || size > height_) return;
  uint32_t travel = width_ - size + 1;
  uint32_t x =
      static_cast<uint32_t>((static_cast<uint64_t>(frameNumber) * (size / 2 + 1)) % travel);
  uint32_t y = (height_ - size) / 2;
  FillRect(x, y, size, size, kColourBars[7]);
  // The white centre is half the side, inset by a quarter: for size 30 it is 15 pixels wide, 7
  // pixels in.
  FillRect(x + size / 4, y + size / 4, size / 2, size / 2, kColourBars[0]);
}

const RgbImage& TestPattern::Background() {
  if (backgroundDirty_) DrawBackground();
  return background_;
}

const RgbImage& TestPattern::Render(uint32_t frameNumber) {
  if (backgroundDirty_) DrawBackground();
  // Without overlays the background itself is returned, and the bands are cleared so OverlayRows
  // reports no changed rows.
  if (!frameCounter_ && !movingMarker_) {
    overlayRows_ = {};
    return background_;
  }
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  // frameGeneration_ starts at ~0 so it never matches at first; a size change also forces the full
  // copy.
  if (frameGeneration_ != backgroundGeneration_ ||
      frame_.pixels.size() != background_.pixels.size()) {
    frame_ = background_;
    frameGeneration_ = backgroundGeneration_;
  } else {
    // Only rows the previous overlays touched are put back; this relies on frame_ equalling the
    // background everywhere else.
    for (const RowBand& band : overlayRows_) {
      std::copy_n(background_.pixels.begin() + band.first * rowBytes,
                  (band.end - band.first) * rowBytes,
                  frame_.pixels.begin() + band.first * rowBytes);
    }
  }
  overlayRows_ = {};
  if (frameCounter_) {
    // Same height as the counter's black box, clipped to the frame.
    overlayRows_[0] = {0, std::min(height_, 7 * CounterScale())};
  }
  if (movingMarker_) {
    const uint32_t size = MarkerSize();
    // Same fit test as DrawMarker, so no band is recorded for a marker that is not drawn.
    if (size <= width_ && size <= height_) {
      const uint32_t y = (height_ - size) / 2;
      overlayRows_[1] = {y, y + size};
    }
  }
  // The marker is drawn before the counter, so the counter's box covers the marker where they
  // overlap.
  if (movingMarker_) DrawMarker(frameNumber);
  if (frameCounter_) DrawCounter(frameNumber);
  return frame_;
}

}  // namespace campattern
