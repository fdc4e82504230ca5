#!/usr/bin/perl
# Calls Sum on the SOAP server at the URL given on the command line, as a Perl SOAP::Lite
# client set up for this server, and prints what came back.
use strict;
use warnings;
use SOAP::Lite;
use MIME::Base64;

my $ns = 'http://vessa.invalid/soap/VessaServer';
my $soap = SOAP::Lite->proxy($ARGV[0], timeout => 10)->ns($ns, 'm');
$soap->serializer->envprefix('SOAP-ENV');
$soap->serializer->encprefix('SOAP-ENC');
$soap->transport->default_header(Authorization => 'Basic ' . encode_base64('anna:secret', ''));
my $som = $soap->call('Sum',
    SOAP::Data->name(Values => [map { SOAP::Data->type(int => $_) } (1, 2, 39)]),
    SOAP::Data->name(Caller => 'perl <&>')->type('string'));
die 'fault: ' . $som->faultstring if $som->fault;
print 'Sum=', $som->valueof('//Answer/Sum'), ' Caller=', $som->valueof('//Answer/Caller'),
      ' MessageType=', $som->valueof('//Answer/MessageType'), "\n";
