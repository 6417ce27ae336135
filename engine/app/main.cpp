#include <cstdio>

int main() {
  std::printf("glissandor\n");
  return 0;
}
