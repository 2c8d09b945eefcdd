// The version of the Tavro program, as its version resource carries it.
#pragma once

#define TAVRO_VERSION_MAJOR 2
#define TAVRO_VERSION_MINOR 0
#define TAVRO_VERSION_PATCH 1
#define TAVRO_VERSION_BUILD 7
#define TAVRO_VERSION_TEXT "2.0.1.7"
