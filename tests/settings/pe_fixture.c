/* The smallest program that carries the probe's resources: a real PE image
   for the resource writer's tests in builds that make no Windows programs. */
int main(void) { return 0; }
