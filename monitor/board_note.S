// The board this image is built for, as an ELF note (owner "board", type
// 1, the board's name): the monitor's board revision, with LED1 on PE5,
// LED2-LED4 on PC1-PC3, the buzzer on PE6 (TOUT3) and the NAND flash on
// bank 7.  Not loaded: it is read from the ELF file by whoever places the
// image on a board.
        .section .note.board, "", %note
        .balign 4
        .word   2f - 1f                 // name size
        .word   4f - 3f                 // descriptor size
        .word   1                       // type: board name
1:      .asciz  "board"
2:      .balign 4
3:      .asciz  "sound"
4:      .balign 4
