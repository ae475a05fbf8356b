#include <iostream>

int main() {
  std::cerr << "marbloon: no window backend is built yet\n";
  return 2;
}
