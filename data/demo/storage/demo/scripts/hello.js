// Greets every visitor of the demo world.
print("Hello from the demo world's storage");
