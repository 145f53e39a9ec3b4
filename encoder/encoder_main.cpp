// quellout: the encoder program.
int main() { return 0; }
