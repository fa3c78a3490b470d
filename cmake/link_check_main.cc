// Links one library whole against only the floors it names, so that a call
// into a floor above fails to link.
int main() { return 0; }
