#include <cstdio>
int main() { std::puts("lpcsim: not yet"); return 1; }
