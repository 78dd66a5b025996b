/*
 * Hands the arguments to RunFinder, whose result becomes the exit status.
 */
#include "FinderMain.h"

int main(int argc, char** argv)
{
    return RunFinder(argc, argv);
}
