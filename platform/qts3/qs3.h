#pragma once
// The S3 client library: include this for all of it.
#include "qs3client.h"
#include "qs3responses.h"
#include "qs3signer.h"
#include "qs3types.h"
