// Draws Lumivo's program icon and writes it as a Windows .ico file with a
// 32 x 32 and a 16 x 16 image (32-bit colour with alpha, plus the AND
// mask older systems use): a green circuit board with three LEDs, red,
// yellow and green, lit, and a USB plug on its left edge.
//
//   mkicon OUT.ico
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

struct Image {
  int size;
  std::vector<Rgba> px;
  explicit Image(int s) : size(s), px((size_t)s * s, Rgba{0, 0, 0, 0}) {}
  Rgba& at(int x, int y) { return px[(size_t)y * size + x]; }
};

// Coverage of pixel (x, y) by a shape given as inside(fx, fy) in icon
// units (0..32), sampled 4 x 4 per pixel.
template <typename F>
void fill(Image& im, Rgba c, F inside) {
  double k = 32.0 / im.size;
  for (int y = 0; y < im.size; y++)
    for (int x = 0; x < im.size; x++) {
      int hits = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++)
          hits += inside((x + (sx + 0.5) / 4) * k, (y + (sy + 0.5) / 4) * k);
      if (!hits) continue;
      double a = hits / 16.0 * c.a / 255.0;
      Rgba& p = im.at(x, y);
      double pa = p.a / 255.0, oa = a + pa * (1 - a);
      auto mix = [&](uint8_t s, uint8_t d) { return (uint8_t)std::lround((s * a + d * pa * (1 - a)) / (oa ? oa : 1)); };
      p = {mix(c.r, p.r), mix(c.g, p.g), mix(c.b, p.b), (uint8_t)std::lround(oa * 255)};
    }
}

void draw(Image& im) {
  auto rrect = [](double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
      if (x < x0 || x > x1 || y < y0 || y > y1) return false;
      double cx = x < x0 + r ? x0 + r : x > x1 - r ? x1 - r : x;
      double cy = y < y0 + r ? y0 + r : y > y1 - r ? y1 - r : y;
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
  };
  auto disc = [](double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  };
  // USB plug: metal shell and its tongue.
  fill(im, {150, 156, 164, 255}, rrect(0.5, 12, 8, 20, 1));
  fill(im, {60, 64, 70, 255}, rrect(1.5, 14.5, 6, 17.5, 0.5));
  // The board with its edge.
  fill(im, {10, 70, 30, 255}, rrect(6, 5, 31.5, 27, 3));
  fill(im, {24, 120, 52, 255}, rrect(7, 6, 30.5, 26, 2.5));
  // A chip and copper traces.
  fill(im, {28, 28, 32, 255}, rrect(11, 9, 19, 15, 0.8));
  fill(im, {200, 160, 60, 255}, rrect(19, 11.5, 29, 12.5, 0));
  fill(im, {200, 160, 60, 255}, rrect(8, 11.5, 11, 12.5, 0));
  // Three LEDs: a soft glow, the lens and a highlight.
  const Rgba led[3] = {{240, 40, 30, 255}, {250, 210, 30, 255}, {40, 220, 60, 255}};
  for (int i = 0; i < 3; i++) {
    double cx = 12 + 7.5 * i, cy = 20.5;
    Rgba glow = led[i];
    glow.a = 90;
    fill(im, glow, disc(cx, cy, 4.2));
    fill(im, led[i], disc(cx, cy, 2.8));
    fill(im, {255, 255, 255, 200}, disc(cx - 0.9, cy - 0.9, 0.9));
  }
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, (uint16_t)x);
  put16(v, (uint16_t)(x >> 16));
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), the
// pixels bottom-up in BGRA, the AND mask (1 = transparent) in 32-bit rows.
std::vector<uint8_t> dib(const Image& im) {
  int s = im.size;
  int mask_row = ((s + 31) / 32) * 4;
  std::vector<uint8_t> v;
  put32(v, 40);
  put32(v, (uint32_t)s);
  put32(v, (uint32_t)(2 * s));
  put16(v, 1);
  put16(v, 32);
  put32(v, 0);
  put32(v, (uint32_t)(s * s * 4 + mask_row * s));
  put32(v, 0);
  put32(v, 0);
  put32(v, 0);
  put32(v, 0);
  for (int y = s - 1; y >= 0; y--)
    for (int x = 0; x < s; x++) {
      const Rgba& p = im.px[(size_t)y * s + x];
      v.push_back(p.b);
      v.push_back(p.g);
      v.push_back(p.r);
      v.push_back(p.a);
    }
  for (int y = s - 1; y >= 0; y--) {
    std::vector<uint8_t> row((size_t)mask_row, 0);
    for (int x = 0; x < s; x++)
      if (im.px[(size_t)y * s + x].a < 128) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkicon OUT.ico\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> images;
  for (int s : {32, 16}) {
    Image im(s);
    draw(im);
    images.push_back(dib(im));
  }
  std::vector<uint8_t> f;
  put16(f, 0);
  put16(f, 1);   // an icon
  put16(f, (uint16_t)images.size());
  uint32_t offset = 6 + 16 * (uint32_t)images.size();
  int sizes[] = {32, 16};
  for (size_t i = 0; i < images.size(); i++) {
    f.push_back((uint8_t)sizes[i]);
    f.push_back((uint8_t)sizes[i]);
    f.push_back(0);   // no palette
    f.push_back(0);
    put16(f, 1);      // planes
    put16(f, 32);     // bits per pixel
    put32(f, (uint32_t)images[i].size());
    put32(f, offset);
    offset += (uint32_t)images[i].size();
  }
  for (auto& im : images) f.insert(f.end(), im.begin(), im.end());
  FILE* out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  bool ok = fwrite(f.data(), 1, f.size(), out) == f.size();
  ok = fclose(out) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "mkicon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
