/* A C99 program that includes the public header only and defines globals
 * of its own whose names the library uses inside: it must compile with
 * warnings fatal, link, and keep its values through a library run. */
#include <stdio.h>

#include <quell.h>

int uu = 42;
int scan = 7;

int main(void)
{
    char version[32] = "";
    if (UUStartUp() != RC_OK)
        return 1;
    UUQueryOption(OPT_VERSION_TEXT, NULL, version, (int)sizeof version);
    if (UUShutDown() != RC_OK)
        return 1;
    if (uu != 42 || scan != 7) {
        fprintf(stderr, "library changed the program's globals\n");
        return 1;
    }
    printf("%s\n", version);
    return 0;
}
