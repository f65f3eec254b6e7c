/* The floor of the startup benchmark: a static program that does nothing. */
int main(void) { return 0; }
