// Resource ids of the KestraSource library (kestra_source.rc): the property
// page's dialog, its title string and icon, and the page's controls.
#pragma once

#define IDD_KESTRA_SOURCE_PROP 103
#define IDS_KESTRA_SOURCE_PROP_TITLE 106
#define IDI_KESTRA_SOURCE 109

#define IDC_PROP_COLOR_FORMAT 1003
#define IDC_PROP_SCALE_MODE 1004
#define IDC_PROP_SIZE 1005
#define IDC_PROP_SCREEN_CAPTURE 1006
#define IDC_PROP_VERSION 1007
#define IDC_PROP_FRAME_RATE 1008
#define IDC_PROP_RESET 1032
