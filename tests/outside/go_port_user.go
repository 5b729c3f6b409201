// A Go program that uses LPT1 through ppdev, for the test that runs it under trainer-board-run:
// Go's runtime makes its own system calls, past any C library. It claims the port, writes the
// data lines, reads them back and prints what it saw as "name value" lines.
package main

import (
	"fmt"
	"os"
	"syscall"
	"unsafe"
)

const (
	ppclaim = 0x708b // _IO('p', 0x8b)
	ppwdata = 0x40017086
	pprdata = 0x80017085
)

func ioctl(f *os.File, request uintptr, argument unsafe.Pointer) syscall.Errno {
	_, _, e := syscall.Syscall(syscall.SYS_IOCTL, f.Fd(), request, uintptr(argument))
	return e
}

func main() {
	f, err := os.OpenFile("/dev/parport0", os.O_RDWR, 0)
	if err != nil {
		fmt.Println("open", err)
		os.Exit(1)
	}
	fmt.Println("claim", int(ioctl(f, ppclaim, nil)))
	value := byte(0xC3)
	fmt.Println("wdata", int(ioctl(f, ppwdata, unsafe.Pointer(&value))))
	back := byte(0)
	fmt.Println("rdata", int(ioctl(f, pprdata, unsafe.Pointer(&back))))
	fmt.Println("read", back)
	f.Close()
}
