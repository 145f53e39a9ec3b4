// quellin: the decoder program.
int main() { return 0; }
