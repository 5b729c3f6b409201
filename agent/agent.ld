/* The agent's flat image (agent/agent_image.h): linked at its fixed address, the header
   first, code and constants on the pages mapped executable, data on the pages after them. */
ENTRY(agent_init)
SECTIONS
{
    . = 0x6f7a00000000;
    __agent_base = .;
    .text : {
        KEEP(*(.agent_header))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    . = ALIGN(4096);
    __agent_text_end = .;
    .data : {
        *(.data .data.*)
        *(.got .got.*)
    }
    .bss : {
        *(.bss .bss.*)
        *(COMMON)
    }
    . = ALIGN(4096);
    __agent_end = .;
    __agent_text_bytes = __agent_text_end - __agent_base;
    __agent_total_bytes = __agent_end - __agent_base;
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.interp) *(.dynamic)
        *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
    }
}
