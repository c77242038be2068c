// The program that makes the tests' precompiled header (tests/CMakeLists.txt); it is
// never run.
int main()
{
    return 0;
}
