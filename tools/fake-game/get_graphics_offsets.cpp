// Stands in for the offsets program: prints the offsets text given in FAKE_OFFSETS_TEXT, or a
// full set of plausible offsets.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main() {
  if (std::getenv("FAKE_OFFSETS_HANG")) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (const char* text = std::getenv("FAKE_OFFSETS_TEXT")) {
    std::fputs(text, stdout);
    return 0;
  }
  std::fputs(
      "[d3d8]\r\npresent=0x1111\r\n[d3d9]\r\npresent=0x2222\r\npresent_ex=0x2233\r\npresent_swap=0x2244\r\n"
      "d3d9_clsoff=0x2255\r\nis_d3d9ex_clsoff=0x2266\r\n[dxgi]\r\npresent=0x1a2b\r\nresize=0x3344\r\n"
      "present1=0x3355\r\nrelease=0x3366\r\n",
      stdout);
  return 0;
}
