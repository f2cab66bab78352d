#pragma once

// Whether the table of delivery rows (smsdelivery) can keep each message's
// identifier beside its history row: the books tell a message already
// charged from one still to be settled by it.
enum class TDeliveryTable
{
    Available,
    Missing,     // not there (001 has not run), or hidden from this user
    NoRights,    // there, but this user may not write it
    NoUniqueSid, // there without a unique key on the identifier: nothing stops two rows of one message
};
