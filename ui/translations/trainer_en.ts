<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="es">
<context>
    <name>ui</name>
    <message>
        <source>No se pueden crear las ventanas: %1</source>
        <translation>Cannot create the windows: %1</translation>
    </message>
    <message>
        <source>(ninguno)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>No hay puerto paralelo en 888, 956 ni 632. Estos son los puertos que hay;
elija cuál sirve como LPT1 (y, si quiere, como LPT2 y LPT3):</source>
        <translation>There is no parallel port at 888, 956 or 632. These are the ports there are;
choose which serves as LPT1 (and, if you like, as LPT2 and LPT3):</translation>
    </message>
    <message>
        <source>Dispositivo</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Dirección</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Modos</source>
        <translation>Modes</translation>
    </message>
    <message>
        <source>Aceptar</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Cronograma</source>
        <translation>Timeline</translation>
    </message>
    <message>
        <source>Controles</source>
        <translation>Controls</translation>
    </message>
    <message>
        <source>La pantalla no tiene lugar para esta ventana junto a la ventana principal sin taparla.</source>
        <translation>The screen has no room for this window beside the main window without covering it.</translation>
    </message>
    <message>
        <source>Derecha</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Izquierda</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>Tarjeta TB-410</source>
        <translation>TB-410 board</translation>
    </message>
    <message>
        <source>Motores STEP</source>
        <translation>STEP motors</translation>
    </message>
    <message>
        <source>Motor %1</source>
        <translation>Motor %1</translation>
    </message>
    <message>
        <source>Pasos: %1</source>
        <translation>Steps: %1</translation>
    </message>
    <message>
        <source>Senoidal</source>
        <translation>Sine</translation>
    </message>
    <message>
        <source>Triangular</source>
        <translation>Triangle</translation>
    </message>
    <message>
        <source>Rampa</source>
        <translation>Ramp</translation>
    </message>
    <message>
        <source>Cuadrada</source>
        <translation>Square</translation>
    </message>
    <message>
        <source>Ruido</source>
        <translation>Noise</translation>
    </message>
    <message>
        <source>Puerto mostrado</source>
        <translation>Port shown</translation>
    </message>
    <message>
        <source>Entrada del puerto de datos</source>
        <translation>Data port input</translation>
    </message>
    <message>
        <source>Perilla</source>
        <translation>Knob</translation>
    </message>
    <message>
        <source>Generador</source>
        <translation>Generator</translation>
    </message>
    <message>
        <source>Forma</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>Frecuencia</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>Perilla del convertidor</source>
        <translation>Converter knob</translation>
    </message>
    <message>
        <source>Tensión de entrada del ADC0804, de 0 a 255</source>
        <translation>Input voltage of the ADC0804, 0 to 255</translation>
    </message>
    <message>
        <source>Forma de onda del generador</source>
        <translation>Waveform of the generator</translation>
    </message>
    <message>
        <source>Frecuencia del generador</source>
        <translation>Frequency of the generator</translation>
    </message>
    <message>
        <source>Programa externo terminado: </source>
        <translation>Outside program ended: </translation>
    </message>
    <message>
        <source>Programa externo: </source>
        <translation>Outside program: </translation>
    </message>
    <message>
        <source>%1 programas externos, último: </source>
        <translation>%1 outside programs, last: </translation>
    </message>
    <message>
        <source>Tarjeta simulada</source>
        <translation>Simulated board</translation>
    </message>
    <message>
        <source>Interruptor DIP %1 (D%2)</source>
        <translation>DIP switch %1 (D%2)</translation>
    </message>
    <message>
        <source>Espacio lo conmuta; encendido pone la línea D%1 en alto cuando las líneas de datos son entradas</source>
        <translation>Space toggles it; on puts line D%1 high while the data lines are inputs</translation>
    </message>
    <message>
        <source>Escala</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>Pausa</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Guardar VCD…</source>
        <translation>Save VCD…</translation>
    </message>
    <message>
        <source>Guardar imagen…</source>
        <translation>Save image…</translation>
    </message>
    <message>
        <source>Cursor: fuera del cronograma</source>
        <translation>Pointer: outside the timeline</translation>
    </message>
    <message>
        <source>Cursor: </source>
        <translation>Pointer: </translation>
    </message>
    <message>
        <source>Clic: cursores A y B; clic derecho: quitarlos</source>
        <translation>Click: cursors A and B; right click: clear them</translation>
    </message>
    <message>
        <source>sin datos</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>Iniciar gráfica</source>
        <translation>Start plot</translation>
    </message>
    <message>
        <source>Borra la gráfica y empieza a graficar la entrada</source>
        <translation>Clears the plot and starts plotting the input</translation>
    </message>
    <message>
        <source>Regresar a la ventana principal</source>
        <translation>Back to the main window</translation>
    </message>
    <message>
        <source>Oculta el graficador</source>
        <translation>Hides the grapher</translation>
    </message>
    <message>
        <source>Mostrar u ocultar la ayuda</source>
        <translation>Show or hide the help</translation>
    </message>
    <message>
        <source>Gráfica de la entrada</source>
        <translation>Plot of the input</translation>
    </message>
    <message>
        <source>Ayuda del graficador</source>
        <translation>Grapher help</translation>
    </message>
    <message>
        <source>Última muestra</source>
        <translation>Last sample</translation>
    </message>
    <message>
        <source>no se pueden crear archivos en la carpeta</source>
        <translation>files cannot be created in the folder</translation>
    </message>
    <message>
        <source>la carpeta no existe</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>una parte de la ruta no es una carpeta</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>no hay permiso para escribir en la carpeta</source>
        <translation>there is no permission to write in the folder</translation>
    </message>
    <message>
        <source>la carpeta está en un sistema de archivos de solo lectura</source>
        <translation>the folder is on a read-only file system</translation>
    </message>
    <message>
        <source>no queda espacio en el disco</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>ya existe una carpeta con ese nombre</source>
        <translation>a folder with that name exists</translation>
    </message>
    <message>
        <source>el nombre es demasiado largo</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>error de entrada/salida del disco</source>
        <translation>disk input/output error</translation>
    </message>
    <message>
        <source>No se pudo guardar el archivo &quot;%1&quot;: %2.</source>
        <translation>Could not save the file &quot;%1&quot;: %2.</translation>
    </message>
    <message>
        <source>Inicio</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Regresar</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Ayuda</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>graficador</source>
        <translation>grapher</translation>
    </message>
    <message>
        <source>Este proyecto debe ser conectado </source>
        <translation>This project must be connected </translation>
    </message>
    <message>
        <source>a un ADC 0804  para  visualizar la </source>
        <translation>to an ADC 0804  to  see the </translation>
    </message>
    <message>
        <source>graficación.                                    </source>
        <translation>plot.                                           </translation>
    </message>
    <message>
        <source> </source>
        <translation> </translation>
    </message>
    <message>
        <source> Puedes simular un convertidor </source>
        <translation> You can simulate an analog to </translation>
    </message>
    <message>
        <source>analógico digital conecta la tarjeta </source>
        <translation>digital converter: connect the board </translation>
    </message>
    <message>
        <source>al puerto                                        </source>
        <translation>to the                                          </translation>
    </message>
    <message>
        <source>           </source>
        <translation>           </translation>
    </message>
    <message>
        <source>Paralelo, sube  los botones del </source>
        <translation>Parallel port, raise  the levers of </translation>
    </message>
    <message>
        <source>DIPSW(8) con esta acción </source>
        <translation>DIPSW(8); this way </translation>
    </message>
    <message>
        <source>obtendrás todas las </source>
        <translation>you get all the </translation>
    </message>
    <message>
        <source>combinaciones que es entregada </source>
        <translation>combinations that are given </translation>
    </message>
    <message>
        <source>por un convertidor analógico </source>
        <translation>by an analog to </translation>
    </message>
    <message>
        <source>digital</source>
        <translation>digital converter</translation>
    </message>
    <message>
        <source> Para serrar esta Ventana </source>
        <translation> To close this Window </translation>
    </message>
    <message>
        <source>presiona el botón de ayuda</source>
        <translation>press the help button</translation>
    </message>
    <message>
        <source>Intervalo de muestreo</source>
        <translation>Sample interval</translation>
    </message>
    <message>
        <source>%1 ms (barrido de %2)</source>
        <translation>%1 ms (sweep of %2)</translation>
    </message>
    <message>
        <source>Barrido único</source>
        <translation>Single sweep</translation>
    </message>
    <message>
        <source>Guardar datos…</source>
        <translation>Save data…</translation>
    </message>
    <message>
        <source>En pausa: Espacio sigue</source>
        <translation>Paused: Space goes on</translation>
    </message>
    <message>
        <source>Barrido único: detenido en el borde derecho</source>
        <translation>Single sweep: stopped at the right edge</translation>
    </message>
    <message>
        <source>Barrido único en curso</source>
        <translation>Single sweep running</translation>
    </message>
    <message>
        <source>Muestreando</source>
        <translation>Sampling</translation>
    </message>
    <message>
        <source>Detenido</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>Intervalo de muestreo: %1 ms, barrido de %2
%3
Clic derecho: intervalo, pausa, guardar</source>
        <translation>Sample interval: %1 ms, sweep of %2
%3
Right click: interval, pause, save</translation>
    </message>
    <message>
        <source>muestra %1: sin dato</source>
        <translation>sample %1: no data</translation>
    </message>
    <message>
        <source>muestra %1  %2 ms  valor %3  0x%4  %5b</source>
        <translation>sample %1  %2 ms  value %3  0x%4  %5b</translation>
    </message>
    <message>
        <source>Guardar imagen</source>
        <translation>Save image</translation>
    </message>
    <message>
        <source>Guardar datos</source>
        <translation>Save data</translation>
    </message>
    <message>
        <source>Imagen PNG (*.png)</source>
        <translation>PNG image (*.png)</translation>
    </message>
    <message>
        <source>Datos CSV (*.csv)</source>
        <translation>CSV data (*.csv)</translation>
    </message>
    <message>
        <source>Motor 1 derecha</source>
        <translation>Motor 1 right</translation>
    </message>
    <message>
        <source>Gira el motor 1 a la derecha hasta que se pulse Stop</source>
        <translation>Turns motor 1 right until Stop is pressed</translation>
    </message>
    <message>
        <source>Motor 1 izquierda</source>
        <translation>Motor 1 left</translation>
    </message>
    <message>
        <source>Gira el motor 1 a la izquierda hasta que se pulse Stop</source>
        <translation>Turns motor 1 left until Stop is pressed</translation>
    </message>
    <message>
        <source>Detener motores</source>
        <translation>Stop motors</translation>
    </message>
    <message>
        <source>Detiene los motores y las lecturas en curso</source>
        <translation>Stops the motors and the readings under way</translation>
    </message>
    <message>
        <source>Motor 2 derecha</source>
        <translation>Motor 2 right</translation>
    </message>
    <message>
        <source>Gira el motor 2 a la derecha hasta que se pulse Stop</source>
        <translation>Turns motor 2 right until Stop is pressed</translation>
    </message>
    <message>
        <source>Motor 2 izquierda</source>
        <translation>Motor 2 left</translation>
    </message>
    <message>
        <source>Gira el motor 2 a la izquierda hasta que se pulse Stop</source>
        <translation>Turns motor 2 left until Stop is pressed</translation>
    </message>
    <message>
        <source>Iniciar lectura</source>
        <translation>Start reading</translation>
    </message>
    <message>
        <source>Lee las líneas de datos como entradas, bit a bit y como número</source>
        <translation>Reads the data lines as inputs, bit by bit and as a number</translation>
    </message>
    <message>
        <source>Detener lectura</source>
        <translation>Stop reading</translation>
    </message>
    <message>
        <source>Detiene la lectura de las entradas</source>
        <translation>Stops reading the inputs</translation>
    </message>
    <message>
        <source>Seleccionar puerto</source>
        <translation>Select port</translation>
    </message>
    <message>
        <source>Usa el puerto LPT elegido en Seleccion de LPT</source>
        <translation>Uses the LPT port chosen in LPT selection</translation>
    </message>
    <message>
        <source>Iniciar temporizador</source>
        <translation>Start timer</translation>
    </message>
    <message>
        <source>Cuenta milisegundos hasta el tiempo escrito, con D0 en alto</source>
        <translation>Counts milliseconds up to the time written, with D0 high</translation>
    </message>
    <message>
        <source>Encender termómetro</source>
        <translation>Thermometer on</translation>
    </message>
    <message>
        <source>Muestra el byte de entrada como la altura de la barra</source>
        <translation>Shows the input byte as the height of the bar</translation>
    </message>
    <message>
        <source>Detener termómetro</source>
        <translation>Stop thermometer</translation>
    </message>
    <message>
        <source>Detiene el termómetro</source>
        <translation>Stops the thermometer</translation>
    </message>
    <message>
        <source>Abrir graficador</source>
        <translation>Open grapher</translation>
    </message>
    <message>
        <source>Abre la ventana que grafica el byte de entrada en el tiempo</source>
        <translation>Opens the window that plots the input byte against time</translation>
    </message>
    <message>
        <source>Salir</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Termina el programa</source>
        <translation>Ends the program</translation>
    </message>
    <message>
        <source> encender</source>
        <translation> on</translation>
    </message>
    <message>
        <source>Pone en alto la línea de datos </source>
        <translation>Puts high the data line </translation>
    </message>
    <message>
        <source> apagar</source>
        <translation> off</translation>
    </message>
    <message>
        <source>Pone en bajo la línea de datos </source>
        <translation>Puts low the data line </translation>
    </message>
    <message>
        <source>Nivel de la línea de datos </source>
        <translation>Level of the data line </translation>
    </message>
    <message>
        <source>Pone en alto la línea de control </source>
        <translation>Puts high the control line </translation>
    </message>
    <message>
        <source>Pone en bajo la línea de control </source>
        <translation>Puts low the control line </translation>
    </message>
    <message>
        <source>Nivel de la línea de control </source>
        <translation>Level of the control line </translation>
    </message>
    <message>
        <source>%1 interruptor %2</source>
        <translation>%1 switch %2</translation>
    </message>
    <message>
        <source>Palanca del interruptor DIP de la tarjeta</source>
        <translation>Lever of the board&apos;s DIP switch</translation>
    </message>
    <message>
        <source>Tarjeta entrenadora</source>
        <translation>Trainer board</translation>
    </message>
    <message>
        <source>Los LED y los interruptores de la tarjeta</source>
        <translation>The board&apos;s LEDs and switches</translation>
    </message>
    <message>
        <source>Velocidad de los motores</source>
        <translation>Speed of the motors</translation>
    </message>
    <message>
        <source>Arriba más rápido, abajo más lento</source>
        <translation>Up faster, down slower</translation>
    </message>
    <message>
        <source>Termómetro</source>
        <translation>Thermometer</translation>
    </message>
    <message>
        <source>Altura del byte de entrada, de 0 a 255</source>
        <translation>Height of the input byte, 0 to 255</translation>
    </message>
    <message>
        <source>Tiempo del temporizador</source>
        <translation>Time of the timer</translation>
    </message>
    <message>
        <source>Milisegundos que cuenta Inicio</source>
        <translation>Milliseconds that Start counts</translation>
    </message>
    <message>
        <source>Barra de estado</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>OUT Datos &amp;378</source>
        <translation>OUT Data &amp;378</translation>
    </message>
    <message>
        <source>Seleccion de LPT</source>
        <translation>LPT selection</translation>
    </message>
    <message>
        <source>Control de cargas pto. Control</source>
        <translation>Loads on the Control port</translation>
    </message>
    <message>
        <source>Lectura</source>
        <translation>Reading</translation>
    </message>
    <message>
        <source>Termometro</source>
        <translation>Thermometer</translation>
    </message>
    <message>
        <source>Lectura en el puerto &amp;&amp;H378 DATOS IN</source>
        <translation>Reading the port &amp;&amp;H378 DATA IN</translation>
    </message>
    <message>
        <source>Control de cargas independientes Puerto de DAtos</source>
        <translation>Independent loads on the Data port</translation>
    </message>
    <message>
        <source>Temporizador</source>
        <translation>Timer</translation>
    </message>
    <message>
        <source>Control de Motores STEP</source>
        <translation>STEP motor control</translation>
    </message>
    <message>
        <source>Lectura </source>
        <translation>Reading </translation>
    </message>
    <message>
        <source>Seleccion de Puerto</source>
        <translation>Select port</translation>
    </message>
    <message>
        <source>Graficador</source>
        <translation>Grapher</translation>
    </message>
    <message>
        <source>Terjeta entrenadora  para el Puerto Paralelo</source>
        <translation>Trainer board  for the Parallel Port</translation>
    </message>
    <message>
        <source>Motor 1</source>
        <translation>Motor 1</translation>
    </message>
    <message>
        <source>Motor 2</source>
        <translation>Motor 2</translation>
    </message>
    <message>
        <source>Inicio de Teimpo</source>
        <translation>Time start</translation>
    </message>
    <message>
        <source>Entrenador de TB-410</source>
        <translation>TB-410 trainer</translation>
    </message>
    <message>
        <source>IN Datos &amp;378</source>
        <translation>IN Data &amp;378</translation>
    </message>
    <message>
        <source>ON Lectura =</source>
        <translation>ON Reading =</translation>
    </message>
    <message>
        <source>M. Step Der &amp;378</source>
        <translation>M. Step Right &amp;378</translation>
    </message>
    <message>
        <source>M. Step IZQ &amp;378</source>
        <translation>M. Step LEFT &amp;378</translation>
    </message>
    <message>
        <source>M. Step Izq &amp;378</source>
        <translation>M. Step Left &amp;378</translation>
    </message>
    <message>
        <source>Contador en cero introduce un Valor </source>
        <translation>Counter at zero, enter a Value </translation>
    </message>
    <message>
        <source>Conteo finalizado</source>
        <translation>Count finished</translation>
    </message>
    <message>
        <source>encendido</source>
        <translation>on</translation>
    </message>
    <message>
        <source>apagado</source>
        <translation>off</translation>
    </message>
    <message>
        <source>Desbordamiento</source>
        <translation>Overflow</translation>
    </message>
    <message>
        <source>Se ha producido el error &apos;%1&apos; en tiempo de ejecución:

%2</source>
        <translation>Run-time error &apos;%1&apos;:

%2</translation>
    </message>
    <message>
        <source>no se pudo formar la imagen</source>
        <translation>the image could not be made</translation>
    </message>
    <message>
        <source>el archivo es demasiado grande para el disco</source>
        <translation>the file is too large for the disk</translation>
    </message>
    <message>
        <source>la ruta tiene demasiados enlaces simbólicos</source>
        <translation>the path has too many symbolic links</translation>
    </message>
    <message>
        <source>hay demasiados archivos abiertos</source>
        <translation>too many files are open</translation>
    </message>
    <message>
        <source>el archivo está en uso</source>
        <translation>the file is in use</translation>
    </message>
    <message>
        <source>no se pudo crear un archivo temporal junto a él</source>
        <translation>no temporary file could be made beside it</translation>
    </message>
    <message>
        <source>error del sistema número %1</source>
        <translation>system error number %1</translation>
    </message>
    <message>
        <source>LED C%1 de la tarjeta</source>
        <translation>Board LED C%1</translation>
    </message>
    <message>
        <source>Nivel de la línea de control C%1 en la patilla</source>
        <translation>Level of control line C%1 at the pin</translation>
    </message>
    <message>
        <source>LED D%1 de la tarjeta</source>
        <translation>Board LED D%1</translation>
    </message>
    <message>
        <source>Nivel de la línea de datos D%1 en la patilla</source>
        <translation>Level of data line D%1 at the pin</translation>
    </message>
    <message>
        <source>Posición del rotor, pasos dados y último giro</source>
        <translation>Rotor position, steps taken and last turn</translation>
    </message>
    <message>
        <source>posición %1 de 8, Pasos: %2</source>
        <translation>position %1 of 8, Steps: %2</translation>
    </message>
    <message>
        <source>Interruptor de estado %1 (S%2)</source>
        <translation>Status switch %1 (S%2)</translation>
    </message>
    <message>
        <source>Espacio lo conmuta; encendido pone en alto la línea de estado S%1 (patilla %2)</source>
        <translation>Space flips it; on puts status line S%1 high (pin %2)</translation>
    </message>
    <message>
        <source>Foto de la tarjeta con sus indicadores</source>
        <translation>Picture of the board with its indicators</translation>
    </message>
    <message>
        <source>DATOS IN</source>
        <translation>DATA IN</translation>
    </message>
    <message>
        <source>DATOS OUT</source>
        <translation>DATA OUT</translation>
    </message>
    <message>
        <source>Interruptor DIP</source>
        <translation>DIP switch</translation>
    </message>
    <message>
        <source>Tiempo por división del cronograma</source>
        <translation>Time per division of the timeline</translation>
    </message>
    <message>
        <source>Líneas del puerto en el tiempo</source>
        <translation>The port&apos;s lines against time</translation>
    </message>
    <message>
        <source>Flechas: mueven el cursor elegido (Mayúsculas: una división); A y B: eligen el cursor; Inicio y Fin: a los bordes; Supr: quita los cursores</source>
        <translation>Arrows: move the chosen cursor (Shift: one division); A and B: choose the cursor; Home and End: to the edges; Delete: clears the cursors</translation>
    </message>
    <message>
        <source>Lectura bajo el cursor</source>
        <translation>Reading under the pointer</translation>
    </message>
    <message>
        <source>Lectura de los cursores A y B</source>
        <translation>Reading of cursors A and B</translation>
    </message>
    <message>
        <source>El último byte leído en las líneas de datos</source>
        <translation>The last byte read on the data lines</translation>
    </message>
    <message>
        <source>El byte leído en las líneas de datos frente al tiempo. Con el foco aquí, Espacio pausa y sigue; la tecla Menú o Mayúsculas+F10 abre su menú</source>
        <translation>The byte read on the data lines against time. With the focus here, Space pauses and resumes; the Menu key or Shift+F10 opens its menu</translation>
    </message>
    <message>
        <source>Puerto LPT elegido y su dirección</source>
        <translation>The LPT port chosen and its address</translation>
    </message>
    <message>
        <source>Marca del recuadro de los motores</source>
        <translation>Mark of the motors&apos; frame</translation>
    </message>
    <message>
        <source>Estado de la lectura de las entradas y el byte leído</source>
        <translation>State of the input reading and the byte read</translation>
    </message>
    <message>
        <source>Cuenta del temporizador</source>
        <translation>The timer&apos;s count</translation>
    </message>
    <message>
        <source>Estado del temporizador</source>
        <translation>The timer&apos;s state</translation>
    </message>
    <message>
        <source>Estado del termómetro</source>
        <translation>The thermometer&apos;s state</translation>
    </message>
    <message>
        <source>PAUSA</source>
        <translation>PAUSE</translation>
    </message>
</context>
</TS>
