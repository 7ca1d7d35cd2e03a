// Resource ids of updatetool.exe (shared by the resource script and the code).
#pragma once

#define IDD_Q27_FORM 101
#define IDD_CLOSE_REFUSAL 130
#define IDD_AGREEMENT 131
#define IDC_BUTTON_CURSOR 171

#define IDC_FALLBACK_PROGRESS 1000
#define IDC_AGREE 1002
#define IDC_DISAGREE 1003
#define IDC_DEFAULT_BUTTON 1014

#define IDR_MAINFRAME 128
#define IDS_APP_TITLE 57344
#define IDS_IDLE_MESSAGE 57345
#define ID_INDICATOR_SOFTWARE 61204
#define ID_INDICATOR_VERSION 61205
#define ID_INDICATOR_DATE_TIME 61206
