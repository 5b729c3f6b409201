// What a screen reader and the keyboard get from the grapher: its controls named in Spanish,
// Tab in reading order, Enter on the focused button, and Escape closing the help.

#include "ui/accessibility.h"

#include "grapher/form2.h"

namespace grapher {

void Form2::DescribeControls() {
    ui::Describe(Command1, QStringLiteral("Iniciar gráfica"),
                 QStringLiteral("Borra la gráfica y empieza a graficar la entrada"));
    ui::Describe(Command2, QStringLiteral("Regresar a la ventana principal"),
                 QStringLiteral("Oculta el graficador"));
    ui::Describe(Command3, QStringLiteral("Mostrar u ocultar la ayuda"), QString());
    ui::Describe(Picture1, QStringLiteral("Gráfica de la entrada"),
                 QStringLiteral("El byte leído en las líneas de datos frente al tiempo"));
    ui::Describe(Text1, QStringLiteral("Ayuda del graficador"), QString());
    ui::Describe(Label1, QStringLiteral("Última muestra"), QString());
    ui::SetReadingTabOrder({this});
    ui::PressOnEnter(this);
    ui::OnEscape(this, [this] { Text1->hide(); });
}

}  // namespace grapher
