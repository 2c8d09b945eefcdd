// Resource ids of the test property page (test_page.rc).
#pragma once

#define IDD_TEST_PAGE 200
#define IDS_TEST_PAGE_TITLE 201
#define IDC_TEST_EDIT 1001
