// The second start-up family's reset code ends in main; a kit image's
// entry is Main in either family.
extern "C" void Main(void);

int main(void) {
  Main();
  for (;;) {
  }
}
