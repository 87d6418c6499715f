/* Resource and control ids of the self-extractor stub, shared by the
   resource script and the program. */
#ifndef SFX_IDS_H
#define SFX_IDS_H

#define IDD_MAIN 129
#define IDD_PASSWORD 130
#define IDD_FINISHED 139
#define IDD_PROGRESS 140

#define IDS_TITLE 103
#define IDS_CLASS 109
#define IDA_MAIN 109

#define IDC_INSTRUCT 1001
#define IDC_UNZIP_LABEL 1002
#define IDC_UNZIP_DIR 1003
#define IDC_BROWSE 1004
#define IDC_PROGRESS 1005
#define IDC_STATUS1 1006
#define IDC_STATUS2 1007
#define IDC_PW_CAPTION 1010
#define IDC_PW_EDIT 1011
#define IDC_FIN_CAPTION 1020
#define IDC_PROG_CAPTION 1030
#define IDC_PROG_BAR 1031

#endif
