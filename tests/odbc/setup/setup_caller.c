/* A plain C program that sets up a kestrune data source through the
 * installer, as ODBC programs do, and reports what it saw:
 *
 *   setup_caller WINDOW REQUEST DSN [cancel]
 *
 * WINDOW 1 passes a window, 0 none; REQUEST is the installer's request
 * number; "cancel" presses Cancel in the dialog once it is shown. The program
 * takes LC_CTYPE from its environment first, so its locale is a mix of
 * categories. It prints, one per line: result=, error= (the installer's first
 * message), locale_before=, locale_after=, number= (1.5 through printf), and
 * exits 0 whenever it gets that far. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <odbcinst.h>

void startCancellingUser(void);
void stopUser(void);

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: setup_caller WINDOW REQUEST DSN [cancel]\n");
    return 2;
  }
  setlocale(LC_CTYPE, "");
  char before[1024];
  snprintf(before, sizeof before, "%s", setlocale(LC_ALL, NULL));

  char attributes[256];
  int length = snprintf(attributes, sizeof attributes - 1, "DSN=%s", argv[3]);
  if (length < 0 || length >= (int)sizeof attributes - 1) {
    fprintf(stderr, "setup_caller: the name is too long\n");
    return 2;
  }
  attributes[length + 1] = '\0';

  static int window;
  int cancel = argc > 4 && strcmp(argv[4], "cancel") == 0;
  if (cancel) startCancellingUser();
  BOOL ok = SQLConfigDataSource(atoi(argv[1]) ? (HWND)&window : NULL,
                                (WORD)atoi(argv[2]), "Kestrune", attributes);
  if (cancel) stopUser();

  DWORD code = 0;
  char message[1024] = "";
  WORD messageLength = 0;
  if (SQLInstallerError(1, &code, message, sizeof message, &messageLength) != SQL_SUCCESS) {
    message[0] = '\0';
  }
  printf("result=%d\nerror=%s\nlocale_before=%s\nlocale_after=%s\nnumber=%.1f\n", ok ? 1 : 0,
         message, before, setlocale(LC_ALL, NULL), 1.5);
  return 0;
}
