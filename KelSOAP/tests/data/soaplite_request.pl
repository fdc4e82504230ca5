#!/usr/bin/perl
# Prints a request envelope as Perl SOAP::Lite writes it when set up for this server:
# SOAP-ENV and SOAP-ENC prefixes, a prefixed method element, hashes typed SOAP-ENC:Dictionary.
use strict;
use warnings;
use SOAP::Lite;

my $ns = 'http://vessa.invalid/soap/VessaServer';
my $serializer = SOAP::Serializer->new;
$serializer->envprefix('SOAP-ENV');
$serializer->encprefix('SOAP-ENC');
$serializer->readable(0);

my $filter = SOAP::Data->name(JobFilter => \SOAP::Data->value(
    SOAP::Data->name(JobOwners => [map { SOAP::Data->type(string => $_) } ('anna', 'ben & co')]),
    SOAP::Data->name(MaxJobs => 25)->type('int'),
    SOAP::Data->name(OnlyActive => 1)->type('boolean'),
))->type('SOAP-ENC:Dictionary');

print $serializer->envelope(
    method => SOAP::Data->name('CreateClientContext')->prefix('m')->uri($ns),
    SOAP::Data->name(Application => 'perl-test <1>')->type('string'),
    SOAP::Data->name(ClientVersion => '0042')->type('string'),
    SOAP::Data->name(Ratio => 0.25)->type('double'),
    $filter,
);
