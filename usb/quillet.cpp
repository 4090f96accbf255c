// Quillet: PDIUSBD12 command layer.  Each function is one command byte to
// the command address followed by its data phase, with no delay between
// them; see quillet.h for the endpoint indices and the bit names.
#include "quillet.h"

extern "C" {

void D12SetEpStat(U8 Ep, U8 Stat)
{
    D12Cmd = static_cast<U8>(D12CmdSetEpStat + Ep);
    D12Dat = Stat;
}

void D12SetAddr(U8 Addr)
{
    D12Cmd = D12CmdSetAddr;
    D12Dat = Addr;
}

void D12SetEp(U8 Val)
{
    D12Cmd = D12CmdSetEp;
    D12Dat = Val;
}

void D12SetDma(U8 Dma)
{
    D12Cmd = D12CmdDma;
    D12Dat = Dma;
}

void D12SetMode(U8 Val1, U8 Val2)
{
    D12Cmd = D12CmdSetMode;
    D12Dat = Val1;   // configuration
    D12Dat = Val2;   // clock division
}

void D12SendResume(void)
{
    D12Cmd = D12CmdSendResume;
}

void D12AckEp(U8 Ep)
{
    D12SelEp(Ep);
    D12Cmd = D12CmdAckSetup;
    // The setup packet has already been read out of the control OUT
    // buffer; Clear Buffer was refused until now, so free it here.
    if (Ep == 0)
        D12Cmd = D12CmdClrBuf;
}

U32 D12RdChipId(void)
{
    D12Cmd = D12CmdRdChipId;
    U32 first = D12Dat;
    U32 second = D12Dat;
    return first * 256 + second;
}

U8 D12GetDma(void)
{
    D12Cmd = D12CmdDma;
    return D12Cmd;
}

U8 D12RdEp(U8 Ep, U8 *buf, U8 cnt)
{
    D12SelEp(Ep);
    if (!(D12Cmd & D12EpFull))
        return 0;   // empty: leave the buffer alone

    D12Cmd = D12CmdBuffer;
    U8 reserved = D12Cmd;
    (void)reserved;
    U8 n = D12Cmd;  // packet length
    if (n < cnt)
        cnt = n;
    for (U8 i = 0; i < cnt; i++)
        buf[i] = D12Cmd;
    // Bytes beyond cnt are discarded with the buffer.
    D12Cmd = D12CmdClrBuf;
    return cnt;
}

void D12WrEp(U8 Ep, const U8 *buf, U8 cnt)
{
    // Wait for the host to take the packet still in the buffer, but not
    // for ever: a host that stopped polling, or a stalled endpoint that is
    // never drained, must not hang the board.
    for (U32 polls = 0;; polls++) {
        D12SelEp(Ep);
        U8 stat = D12Cmd;
        if (!(stat & D12EpFull))
            break;
        if ((stat & D12EpStalled) || polls >= MyD12WrEpPolls) {
            // Give up on this packet.  Writing it over the old one, or
            // dropping it alone, would hand the host a shifted stream; a
            // stall makes the host see the failure instead.
            D12SetEpStat(Ep, D12EpStall);
            return;
        }
    }

    D12Cmd = D12CmdBuffer;
    D12Dat = 0;     // reserved
    D12Dat = cnt;   // length
    for (U8 i = 0; i < cnt; i++)
        D12Dat = buf[i];
    D12Cmd = D12CmdValidBuf;
}

U8 D12RdInt(void)
{
    D12Cmd = D12CmdRdInt;
    U8 first = D12Dat;
    U8 second = D12Dat;   // DMA end of transfer: not used by this system
    (void)second;
    return first;
}

} // extern "C"
