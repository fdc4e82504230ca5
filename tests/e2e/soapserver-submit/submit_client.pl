#!/usr/bin/perl
# End-to-end: a full submission through a place holder and its refusals, driven by SOAP::Lite.
# Usage: submit_client.pl PORT OUTSIDE_FOLDER DATA_FOLDER
# The runner has added job "P1" whose keyword "Art" is DATA_FOLDER/P1-art.pdf; the client
# prints "# new job with parameters: <id>" so that the runner can check what was stored.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SOAP::Lite;
use SoapTestClient qw(client str dict answer list);
use Test::More;
use URI;
use URI::Escape qw(uri_unescape);

my $port = shift @ARGV or die "usage: $0 PORT OUTSIDE\n";
my $outside = shift @ARGV or die "usage: $0 PORT OUTSIDE DATA\n";
my $data = shift @ARGV or die "usage: $0 PORT OUTSIDE DATA\n";

sub bool { SOAP::Data->name($_[0] => $_[1] ? 'true' : 'false')->type('xsd:boolean') }
sub array { my ($name, @items) = @_; return SOAP::Data->name($name => [@items])->type('SOAP-ENC:Array') }
sub path_of { return uri_unescape(URI->new($_[0])->path) }

my $alice = answer(client($port, 'alice', 'alice-secret'), 'CreateClientContext',
                   str(Application => 'perl-e2e'))->{ClientContext}{ClientID};
my $soap = client($port);
my $id = str(ClientID => $alice);

sub place_holder {
    my $a = answer($soap, 'GetSubmitJobPlaceHolder', $id, str(QueueID => 'Open@Standard'));
    my $urls = list($a->{SubmitJobPlaceHolder}{SpoolFolderFileURLs});
    is(scalar @$urls, 1, 'one place holder URL');
    return $urls->[0];
}

sub submit {
    my (%o) = @_;
    return answer($soap, 'SubmitJob', $id, str(QueueID => $o{queue} // 'Open@Standard'),
                  str(BaseFolderURL => $o{base}), bool(TemporaryBaseFolder => $o{temporary}),
                  str(FileImportMode => 'kFileImportDefault'), str(JobOwner => $o{owner} // ''),
                  str(MainJobFileURL => $o{main}), str(MainJobName => 'Perl job'),
                  @{$o{extra} // []});
}

my $first = place_holder();
my $second = place_holder();
isnt($first, $second, 'place holders are distinct');
my $folder = path_of($first);
ok(-d $folder, 'place holder on disk');
ok(-f "$folder/.notask", 'place holder tagged');
open(my $out, '>', "$folder/a.pdf") or die "cannot write: $!";
print $out "%PDF-1.4\n";
close $out;
my $a = submit(base => $first, main => 'a.pdf', temporary => 1);
ok(!defined $a->{Error}, 'submitted without error');
my $job = $a->{NewJobID};
ok(defined $job, 'a new job ID');
my $jobs = list(answer($soap, 'GetJobList', $id)->{Jobs});
ok((grep { $_ eq $job } @$jobs), 'the new job is listed');
ok(!-e $folder, 'the temporary place holder is gone');

is(submit(base => 'file:///etc', main => 'passwd')->{Error}, 200, 'base folder /etc refused');
is(submit(base => "file://$outside/", main => 'secret.txt', temporary => 1)->{Error}, 200,
   'base folder outside refused');
is(submit(base => $second, main => '../../../../../../../etc/passwd')->{Error}, 401,
   'climbing main file refused');
is(submit(base => $second, main => 'a.pdf', owner => 'bob')->{Error}, 600, 'other owner refused');
is(submit(base => $second, main => 'a.pdf', queue => 'Plates@Standard')->{Error}, 400,
   'invisible queue answers as unknown');
# Submission parameters are handed to the parameter assistant.
my $groups = list(answer($soap, 'GetQueueParameters', $id, str(QueueID => 'Open@Standard'))
                  ->{QueueParameters}{Groups});
ok(scalar @$groups, 'the queue has parameter groups');
my $third = place_holder();
my $third_folder = path_of($third);
open($out, '>', "$third_folder/b.pdf") or die "cannot write: $!";
print $out "%PDF-1.4\n";
close $out;
my $group = dict(item => str(GroupID => $groups->[0]{GroupID}),
                 str(GroupName => $groups->[0]{GroupName}), array('GroupParameters'));
$a = submit(base => $third, main => 'b.pdf', temporary => 1,
            extra => [array('QueueParameters', $group)]);
ok(!defined $a->{Error} && defined $a->{NewJobID}, 'submitted with parameters');
diag("new job with parameters: $a->{NewJobID}");

# The access-copy cycle: a copy, the same URLs while it is held, a fresh copy after release.
sub access { answer($soap, 'GetJobFileAccessPoint', $id, str(JobID => 'P1'), str(Keyword => 'Art')) }
my $first_access = access();
is($first_access->{Error}, 0, 'access point answered');
ok($first_access->{UseFileDirectly} =~ /^(0|false)$/, 'the file is not used directly');
my $urls = list($first_access->{URLs});
my $copy = path_of($urls->[0]);
isnt($copy, "$data/P1-art.pdf", 'a copy, not the file itself');
sub slurp { open(my $f, '<', $_[0]) or return undef; local $/; my $t = <$f>; close $f; $t }
is(slurp($copy), 'art', 'the copy holds the file');
open($out, '>', "$data/P1-art.pdf") or die;
print $out 'changed';
close $out;
is_deeply(list(access()->{URLs}), $urls, 'the same URLs while held');
is(slurp($copy), 'art', 'the held copy is unchanged');
answer($soap, 'ReleaseJobFileAccess', $id, str(JobID => 'P1'), str(Keyword => 'Art')) for 1 .. 2;
my $fresh = list(access()->{URLs});
is(slurp(path_of($fresh->[0])), 'changed', 'a fresh copy after release');

open(my $in, '<', "$outside/secret.txt") or die "outside file gone: $!";
is(scalar <$in>, 'secret', 'outside file intact');
close $in;
done_testing();
