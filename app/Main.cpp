/*
 * Expands to the program's entry point, which creates and runs a NewProjectApplication.
 */
#include "app/NewProjectApplication.h"

START_JUCE_APPLICATION (NewProjectApplication)
