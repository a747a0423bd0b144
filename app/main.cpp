/*
 * Creates the application and the main window, publishes it through KVPolygonForm, runs the event
 * loop, and shows any escaping exception in an error box.
 */
#include "app/application.h"
#include "app/kvpolygonform.h"
#include "dialogs/dialogs.h"

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    try {
        TKVPolygonForm window;
        KVPolygonForm = &window;
        window.show();
        application.exec();
    } catch (const std::exception &error) {
        Dialogs::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        Dialogs::showError(QString());
    }
    return 0;
}
