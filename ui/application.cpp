#include "ui/application.h"

#include <sys/stat.h>

#include <cstdlib>

#include "ui/fonts.h"
#include "ui/platform.h"

namespace ui {

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv,
                                                const ApplicationSetup& setup) {
    if (!setup.defaultPlatform.empty()) setenv("QT_QPA_PLATFORM", setup.defaultPlatform.c_str(), 0);
    if (!setup.runtimeDir.empty()) {
        mkdir(setup.runtimeDir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", setup.runtimeDir.c_str(), 1);
    }
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    InstallFonts();
    return application;
}

}  // namespace ui
