#!/usr/bin/perl
# End-to-end: a submission through a place holder of the demo installation, driven by
# SOAP::Lite: the new job, its fields and its place holder; a submission without TaskManager.
# Usage: submission_client.pl SAMPLES PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use File::Copy qw(copy);
use SoapTestClient qw(client str answer list);
use Test::More;
use Time::HiRes qw(sleep);
use URI::Escape qw(uri_unescape);

my ($samples, $port) = @ARGV;
die "usage: $0 SAMPLES PORT\n" unless $port;
my $queue_id = '/Preflight/Standard PDF';

my $login = answer(client($port, 'anna', 'anna-demo'), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
my $id = $login->{ClientContext}{ClientID};
ok($id, 'anna logged in');
my $soap = client($port);

my $queues;
for (1 .. 300) {
    $queues = answer($soap, 'GetQueueList', str(ClientID => $id));
    last if @{ $queues->{Queues} || [] };
    sleep 0.2;
}
ok(grep({ $_->{QueueID} eq $queue_id } @{ $queues->{Queues} }), 'the preflight queue is listed');

sub place_holder {
    my $holder = answer($soap, 'GetSubmitJobPlaceHolder', str(ClientID => $id),
                        str(QueueID => $queue_id));
    my $url = $holder->{SubmitJobPlaceHolder}{SpoolFolderFileURLs};
    $url = $url->[0] if ref $url;
    my ($path) = $url =~ m{^[a-z]+:(?://[^/]*)?(/.*)$};
    $path = uri_unescape($path);
    copy("$samples/menu-card.pdf", "$path/menu-card.pdf") or die "copy: $!";
    return ($url, $path);
}

sub submit {
    my ($url) = @_;
    return answer($soap, 'SubmitJob', str(ClientID => $id), str(QueueID => $queue_id),
                  str(BaseFolderURL => $url),
                  SOAP::Data->name(TemporaryBaseFolder => 'true')->type('xsd:boolean'),
                  str(FileImportMode => 'kFileImportDefault'), str(JobOwner => 'anna'),
                  str(MainJobFileURL => 'menu-card.pdf'), str(MainJobName => 'perl job'));
}

my ($url, $path) = place_holder();
ok(-e "$path/.notask", 'a new place holder is tagged');
my $submitted = submit($url);
my $job_id = $submitted->{NewJobID};
ok($job_id, "the submission answers a new job ID ($job_id)");
ok(!defined $submitted->{Error}, 'no error');
ok(-e "$path/menu-card.pdf" && !-e "$path/.notask", 'the task owns the untagged folder');

my $info = answer($soap, 'GetJobInfo', str(ClientID => $id));
my ($job) = grep { $_->{JobID} eq $job_id } @{ list($info->{Jobs}) };
ok($job, 'the job is known');
is($job->{JobName}, 'menu-card.pdf', 'named after its input');
is($job->{JobOwner}, 'anna', 'owned by the submitter');
is($job->{JobWorkflowStepName}, 'Preflight', 'the task is the step');

answer($soap, 'ReleaseClientContext', str(ClientID => $id));
done_testing();
