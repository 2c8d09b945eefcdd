/*
 * Resource IDs for the UI test dialog and its two controls.
 */
#pragma once
#define IDD_UI_TEST 300
#define IDC_UI_LINK 301
#define IDC_UI_LABEL 302
