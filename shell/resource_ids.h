// Numbers shared by the resource script, the command handlers and the front ends.
// Plain #defines so that the resource compiler can read this file too.
#pragma once

#define IDS_APP_TITLE 103
#define IDC_ZELK 109
#define IDI_ZELK 107
#define IDI_SMALL 108
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDC_WEBPAGE_BUTTON 555

#define IDM_START 1001
#define IDM_STOP 1002
#define IDM_NEW 1003
#define IDM_OPEN 1004
#define IDM_SAVE 1005
#define IDM_ORIGIN 1010
#define IDM_SHOW_AREA 1011
#define IDM_PANEL 1012
#define IDM_AUTOSCALE 1013
#define IDM_AREA_BY_LIVING 1014

#define RUN_TIMER_ID 123
