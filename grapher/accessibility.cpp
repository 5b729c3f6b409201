// What a screen reader and the keyboard get from the grapher: its controls named in Spanish,
// Tab in reading order, Enter on the focused button, and Escape closing the help.

#include "ui/accessibility.h"

#include "grapher/form2.h"
#include "ui/language.h"

namespace grapher {

void Form2::DescribeControls() {
    ui::Describe(Command1, ui::Tr("Iniciar gráfica"),
                 ui::Tr("Borra la gráfica y empieza a graficar la entrada"));
    ui::Describe(Command2, ui::Tr("Regresar a la ventana principal"),
                 ui::Tr("Oculta el graficador"));
    ui::Describe(Command3, ui::Tr("Mostrar u ocultar la ayuda"), QString());
    ui::Describe(Text1, ui::Tr("Ayuda del graficador"), QString());
    ui::Describe(Label1, ui::Tr("Última muestra"),
                 ui::Tr("El último byte leído en las líneas de datos"));
    ui::Describe(Picture1, ui::Tr("Gráfica de la entrada"),
                 ui::Tr("El byte leído en las líneas de datos frente al tiempo. Con el foco aquí, "
                        "Espacio pausa y sigue; la tecla Menú o Mayúsculas+F10 abre su menú"));
    ui::SetReadingTabOrder({this});
    ui::PressOnEnter(this);
    ui::OnEscape(this, [this] { Text1->hide(); });
}

}  // namespace grapher
