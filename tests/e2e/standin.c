/* A stand-in server process: copied under a server's executable name and
 * started with that server's command line, it only waits to be killed.
 * Arguments are ignored on purpose. */
#include <unistd.h>

int main(void)
{
    for (;;)
        pause();
}
